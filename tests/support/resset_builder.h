#pragma once
// Fixture builders for resource sets: images, set files, texture lists and
// scratch folders. The set writer is the packer's own (tools/respack).
#include <cstdint>
#include <string>

#include "tools/respack/resset_writer.h"

namespace fixture {

// The build's data key, as the loader builds it.
uint32_t data_key();

// An RGBA PNG file of w x h pixels; pixel (x, y) is argb(x, y).
resset::Bytes png_image(int w, int h, uint32_t (*argb)(int x, int y));
// A PNG of one colour.
resset::Bytes png_solid(int w, int h, uint32_t argb);
// A DXT1 DDS file of one colour.
resset::Bytes dds_solid(int w, int h, uint32_t argb);

// A fresh empty folder under the system's temporary folder, ending in '/'.
std::string scratch_dir(const std::string& tag);
void write_file(const std::string& path, const resset::Bytes& bytes);
void write_text(const std::string& path, const std::string& text);

}  // namespace fixture
