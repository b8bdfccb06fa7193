#pragma once
// An owning holder for the device's reference-counted objects in tests: the
// reference is released when the holder goes, so a failed assertion that
// leaves a test early leaks nothing into the tests after it.
#include <bit>
#include <cstdint>
#include <utility>

template <class T>
class D3dRef {
 public:
  D3dRef() = default;
  explicit D3dRef(T* object) : object_(object) {}
  D3dRef(const D3dRef&) = delete;
  D3dRef& operator=(const D3dRef&) = delete;
  D3dRef(D3dRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  D3dRef& operator=(D3dRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~D3dRef() { reset(); }

  // Releases the held reference (if any) and takes `object`'s.
  void reset(T* object = nullptr) {
    if (object_) object_->Release();
    object_ = object;
  }
  // For the out-parameter of a Create or Get call: the old reference goes
  // first.
  T** out() {
    reset();
    return &object_;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  operator T*() const { return object_; }

 private:
  T* object_ = nullptr;
};

// A float render or sampler state as the device takes it: its bits in a
// DWORD.
inline uint32_t float_bits(float f) { return std::bit_cast<uint32_t>(f); }
