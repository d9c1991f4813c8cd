#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secure_bytes.h"

namespace brimhaven::agent {

// The token every request must carry in X-Brimhaven-Token. Wiped when destroyed; copies are not
// made.
class Token {
 public:
  explicit Token(std::string value) : value_(std::move(value)) {}
  ~Token();
  // Copies and wipes: a short string lives inside the object, where a move would leave it.
  Token(Token&& other) noexcept : value_(other.value_) { Wipe(other.value_); }
  Token& operator=(Token&&) = delete;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  // Whether `given` is the token, in time that does not depend on where they differ.
  bool Matches(std::string_view given) const;

 private:
  friend Result<Token> ReadTokenFile(const std::string& path);
  // The token as read, its final line break dropped, or why it cannot be one.
  static Result<Token> Check(Token token, const std::string& where);
  std::string value_;
};

// Reads the token from `path`: its whole content less one trailing line break ("\n" or "\r\n").
// Refused, each with one line saying why: a file others may read or write (mode o+r or o+w; the
// owner's group may read it, which is how clients are given the token), a path that is not a
// regular file, an empty token, and one holding other line breaks or control characters (it
// must fit in a header).
Result<Token> ReadTokenFile(const std::string& path);

}  // namespace brimhaven::agent
