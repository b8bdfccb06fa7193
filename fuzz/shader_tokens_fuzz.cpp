// Fuzz entry of the shader token reader: any input, read as a vertex and as
// a pixel token stream, is either a checked program or refused, without a
// read outside the input; a program it accepts runs on the interpreter.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compat/d3d9/d3d9_program.h"
#include "compat/d3d9/d3d9_shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that the sanitizer sees any read past the words.
  std::vector<DWORD> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
  static d3d9sw::ShaderMachine machine;
  static float consts[256][4];
  for (d3d9sw::ShaderKind kind : {d3d9sw::ShaderKind::vertex, d3d9sw::ShaderKind::pixel}) {
    d3d9sw::ShaderProgram program;
    if (d3d9sw::shader_read(words.data(), words.size(), kind, program) != D3D_OK) continue;
    if (program.tokens.empty() || program.tokens.size() > words.size() || program.tokens.back() != 0x0000FFFFu)
      __builtin_trap();
    // Pixel programs would sample: unbound samplers read white.
    static d3d9sw::SamplerView samplers[16];
    static d3d9sw::PixelInputs inputs;
    inputs.samplers = samplers;
    machine = d3d9sw::ShaderMachine{};
    machine.pixel = &inputs;
    d3d9sw::CompiledProgram compiled;
    d3d9sw::shader_compile(program, compiled);
    d3d9sw::shader_load_constants(compiled, machine, consts, kind == d3d9sw::ShaderKind::vertex ? 256 : 32);
    d3d9sw::shader_run(compiled, machine);
  }
  return 0;
}
