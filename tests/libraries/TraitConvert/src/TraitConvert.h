// A document whose values are converted by a trait specialised for the
// value's type, as JSON libraries convert theirs: a type without a
// specialisation does not build, so a value must arrive as int16_t, float
// or bool itself. Each value is kept as a code that tells the conversion
// taken: 1000 + v for int16_t, 2000 + 10 v for float, 3000 + v for bool.
#pragma once

#include <Arduino.h>

template <class T>
struct TraitConverter;

template <>
struct TraitConverter<int16_t> {
  static long encode(int16_t value) { return 1000L + value; }
};

template <>
struct TraitConverter<float> {
  static long encode(float value) { return 2000L + static_cast<long>(value * 10); }
};

template <>
struct TraitConverter<bool> {
  static long encode(bool value) { return 3000L + (value ? 1 : 0); }
};

class TraitDocument {
 public:
  class Slot {
   public:
    explicit Slot(long& code) : code_(code) {}
    template <class T>
    Slot& operator=(const T& value) {
      code_ = TraitConverter<T>::encode(value);
      return *this;
    }

   private:
    long& code_;
  };

  // doc["key"] = value: the key only picks the next slot.
  Slot operator[](const char*) { return Slot(codes_[next()]); }

  // array-style add, taking the value by copy
  template <class T>
  bool add(T value) {
    codes_[next()] = TraitConverter<T>::encode(value);
    return true;
  }

  long code(uint8_t index) const { return index < count_ ? codes_[index] : -1; }
  uint8_t size() const { return count_; }

 private:
  uint8_t next() { return count_ < kCapacity ? count_++ : kCapacity - 1; }
  static const uint8_t kCapacity = 8;
  long codes_[kCapacity] = {};
  uint8_t count_ = 0;
};
