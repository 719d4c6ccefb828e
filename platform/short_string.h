// ShortString: a counted string of at most 255 code page 437 bytes.
//
// Every text of the door is one of these. Every operation that could make it
// longer cuts the result at 255 characters, so no call site has to remember.
// Positions in the door's own algorithms are 1-based; the accessors here are
// 0-based like std::string, and `At1` reads the 1-based form.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

class ShortString {
 public:
  static constexpr std::size_t kMax = 255;

  ShortString() = default;
  // An empty text whose unused bytes are zero as well: what a global made at
  // compile time holds (constinit needs every byte given).
  struct Zeroed {};
  constexpr explicit ShortString(Zeroed) : chars_{} {}
  // Copies move only the characters in use: texts are short, the buffer is not.
  ShortString(const ShortString& other) : length_(other.length_) { std::memcpy(chars_, other.chars_, length_); }
  ShortString& operator=(const ShortString& other) {
    length_ = other.length_;
    std::memmove(chars_, other.chars_, length_);
    return *this;
  }
  ShortString(const char* text) { Assign(std::string_view(text)); }
  ShortString(std::string_view text) { Assign(text); }
  ShortString(const std::string& text) { Assign(text); }
  ShortString(std::size_t count, char ch) : length_(count > kMax ? kMax : count) { std::memset(chars_, ch, length_); }

  std::size_t size() const { return length_; }
  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* data() const { return chars_; }
  std::string_view view() const { return {chars_, length_}; }
  std::string str() const { return std::string(chars_, length_); }

  char operator[](std::size_t index) const { return chars_[index]; }
  char& operator[](std::size_t index) { return chars_[index]; }
  uint8_t Byte(std::size_t index) const { return static_cast<uint8_t>(chars_[index]); }
  // 1-based read, as the door's algorithms count; 0 past the end.
  uint8_t At1(std::size_t position) const {
    return position >= 1 && position <= length_ ? Byte(position - 1) : 0;
  }

  void clear() { length_ = 0; }
  void push_back(char ch) {
    if (length_ < kMax) chars_[length_++] = ch;
  }
  void pop_back() {
    if (length_ > 0) --length_;
  }
  // Cuts to at most `count` characters; never lengthens.
  void Truncate(std::size_t count) {
    if (count < length_) length_ = count;
  }
  void erase(std::size_t index, std::size_t count = 1) {
    if (index >= length_) return;
    if (count > length_ - index) count = length_ - index;
    std::memmove(chars_ + index, chars_ + index + count, length_ - index - count);
    length_ -= count;
  }
  void insert(std::size_t index, std::string_view text) {
    std::string s = str();
    s.insert(index > s.size() ? s.size() : index, text);
    Assign(s);
  }
  ShortString substr(std::size_t index, std::size_t count = kMax) const {
    if (index >= length_) return {};
    return ShortString(view().substr(index, count));
  }
  std::size_t find(char ch, std::size_t from = 0) const { return view().find(ch, from); }
  std::size_t find(std::string_view text, std::size_t from = 0) const { return view().find(text, from); }
  bool contains(char ch) const { return find(ch) != std::string_view::npos; }

  ShortString& operator+=(std::string_view text) {
    std::size_t room = kMax - length_;
    std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(chars_ + length_, text.data(), count);
    length_ += count;
    return *this;
  }
  ShortString& operator+=(const ShortString& text) { return *this += text.view(); }
  ShortString& operator+=(const char* text) { return *this += std::string_view(text); }
  ShortString& operator+=(const std::string& text) { return *this += std::string_view(text); }
  ShortString& operator+=(char ch) {
    push_back(ch);
    return *this;
  }

  friend ShortString operator+(ShortString left, std::string_view right) { return left += right; }
  friend ShortString operator+(ShortString left, const ShortString& right) { return left += right.view(); }
  friend ShortString operator+(ShortString left, const char* right) { return left += right; }
  friend ShortString operator+(ShortString left, const std::string& right) { return left += std::string_view(right); }
  friend ShortString operator+(ShortString left, char right) { return left += right; }
  friend ShortString operator+(const char* left, const ShortString& right) {
    return ShortString(left) += right.view();
  }
  friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.view() == std::string_view(b); }

 private:
  void Assign(std::string_view text) {
    length_ = text.size() > kMax ? kMax : text.size();
    std::memcpy(chars_, text.data(), length_);
  }

  std::size_t length_ = 0;
  char chars_[kMax];  // only the first length_ characters are ever read
};

}  // namespace platform
