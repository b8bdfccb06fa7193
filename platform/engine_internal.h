#pragma once
// The engine core's record. Besides the engine core, only the view code
// (scene/camera.cpp, scene/light.cpp) includes this: the per-view camera
// and light states live in it.
#include "platform/engine.h"

extern EngineRecord g_engine;
