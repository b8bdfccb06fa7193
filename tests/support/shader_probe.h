#pragma once
// Whether this build can run the engine's shaders: the HLSL compiler and
// the software device's shader support land separately, and the tests that
// need them have nothing to check before both are in.
namespace shader_probe {

// The compiler takes a source (the stand-in refuses every one with "no HLSL
// compiler is available").
bool compiler_present();

// The compiler takes a vertex and a pixel source and the software device
// creates shaders from what it emits.
bool shaders_run();

}  // namespace shader_probe
