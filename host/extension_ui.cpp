/*
 * Defines the interface's virtual destructor out of line.
 */
#include "host/extension_ui.h"

ExtensionUi::~ExtensionUi() = default;
