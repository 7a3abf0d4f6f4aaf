// A bottom-layer header that wrongly reaches up: the layer check must refuse it.
#pragma once
#include "engine/High.h"
