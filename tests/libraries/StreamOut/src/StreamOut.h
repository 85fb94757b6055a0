// Stream-style output: `out << value` for any value that Print prints,
// through a template operator<< that takes the value by copy, and a Print
// that keeps the text it is given.
#pragma once

#include <Arduino.h>

template <class T>
inline Print& operator<<(Print& out, T value) {
  out.print(value);
  return out;
}

class TextSink : public Print {
 public:
  size_t write(uint8_t byte) override {
    if (length_ + 1 >= sizeof text_) return 0;
    text_[length_++] = static_cast<char>(byte);
    text_[length_] = '\0';
    return 1;
  }
  const char* text() const { return text_; }
  void clear() {
    length_ = 0;
    text_[0] = '\0';
  }

 private:
  char text_[48] = {};
  size_t length_ = 0;
};
