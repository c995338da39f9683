/*
 * Instantiates the steady-clock registry once here, matching the extern template declaration in
 * the header.
 */
#include "host/indicators_base.h"

template class IndicatorsBase<SteadyClock>;
