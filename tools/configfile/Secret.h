// Secret: a password held in one buffer that is wiped when the secret goes away.
#ifndef CONFIGFILE_TOOLS_SECRET_H
#define CONFIGFILE_TOOLS_SECRET_H

#include <cstddef>
#include <string>

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot leave out.
void WipeBytes(void* data, std::size_t size);

// Overwrites every byte `text` owns (its whole capacity), then empties it.
void WipeString(std::string& text);

class Secret {
 public:
  Secret() = default;
  // Takes `text` over; the caller's string is left empty (wiped when it was moved from a
  // short string held inside the object).
  explicit Secret(std::string&& text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

#endif  // CONFIGFILE_TOOLS_SECRET_H
