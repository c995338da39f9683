/*
 * Defines the interface's virtual destructor out of line.
 */
#include "host/extension_storage.h"

ExtensionStorage::~ExtensionStorage() = default;
