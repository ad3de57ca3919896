// The C++ library's error helpers, as the engine executable has them.
//
// The containers, strings and threads of the library report a broken limit
// (a length beyond the maximum, a position past the end, a failed thread
// call) through the std::__throw_* helpers. The library's own helpers throw
// std::length_error, std::out_of_range, std::system_error and their
// relatives, whose texts are copy-on-write strings: with them come that
// whole second string implementation and the exception classes (64 KB of
// the engine). The engine never catches those types (only std::bad_alloc,
// and everything with catch (...)), so here each helper throws a
// LibraryError that carries the library's text; the allocation failures
// keep their own types. Code that needs to catch one of the library's
// types by name must not be linked with this file.
//
// Should the library need a helper that is not defined here, the linker
// takes the library's file of helpers as well and reports every helper
// defined twice: the build fails, nothing changes silently.
#include <exception>
#include <new>
#include <typeinfo>

namespace {

class LibraryError : public std::exception {
 public:
  explicit LibraryError(const char* text) : text_(text ? text : "C++ library error") {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;  // the library's texts are literals
};

}  // namespace

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_bad_exception() { throw bad_exception(); }
void __throw_logic_error(const char* text) { throw LibraryError(text); }
void __throw_domain_error(const char* text) { throw LibraryError(text); }
void __throw_invalid_argument(const char* text) { throw LibraryError(text); }
void __throw_length_error(const char* text) { throw LibraryError(text); }
void __throw_out_of_range(const char* text) { throw LibraryError(text); }
// The text is the library's format, its numbers left out.
void __throw_out_of_range_fmt(const char* format, ...) { throw LibraryError(format); }
void __throw_runtime_error(const char* text) { throw LibraryError(text); }
void __throw_range_error(const char* text) { throw LibraryError(text); }
void __throw_overflow_error(const char* text) { throw LibraryError(text); }
void __throw_underflow_error(const char* text) { throw LibraryError(text); }
void __throw_system_error(int) { throw LibraryError("a call of the thread library failed"); }

}  // namespace std
