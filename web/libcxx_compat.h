// What the codec takes from C++20 and Emscripten 3.1.6's libc++ lacks,
// included before every source of the wasm build. Each is defined only where
// the library does not have it.
#pragma once

#include <memory>
#include <type_traits>

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
namespace std {
// An array of default-initialised elements: for bytes and integers, left
// uninitialised, as the codec wants for buffers it writes before reading.
template <class T>
enable_if_t<is_unbounded_array_v<T>, unique_ptr<T>> make_unique_for_overwrite(size_t count) {
    return unique_ptr<T>(new remove_extent_t<T>[count]);
}
template <class T>
enable_if_t<!is_array_v<T>, unique_ptr<T>> make_unique_for_overwrite() {
    return unique_ptr<T>(new T);
}
}  // namespace std
#endif
