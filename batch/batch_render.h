// kelvo-render draws with the engine's complete render.
#pragma once

#include "engine/batch_render.h"
