/*
 * Gives PeripheralExtension its defaulted destructor out of line, adding nothing beyond the base's
 * destruction.
 */
#include "host/peripheral_extension.h"

PeripheralExtension::~PeripheralExtension() = default;
