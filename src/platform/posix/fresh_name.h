#pragma once
// Fresh names for the entries a run makes in a folder others may share: a random tag
// (platform/random_bytes.h, random_name_tag) in each name, made exclusively, tried again when
// the name is taken.

#include <expected>
#include <functional>
#include <string>

namespace platform {

// One try at the name made from `tag`: true once the entry by that name is this run's, false when
// another entry held the name first (the next tag is tried), or the failure.
template <class Error>
using FreshNameTry = std::function<std::expected<bool, Error>(const std::string& tag)>;

// Tries the names of 16 fresh tags until one is this run's. Sixteen taken names are no chance
// meeting but a folder filled on purpose, which fails with "File exists" (EEXIST); a tag that
// cannot be drawn fails with the generator's text (EIO for an error number). Instances: Error
// int (an errno) and std::string (the system's text).
template <class Error>
std::expected<void, Error> take_fresh_name(const FreshNameTry<Error>& attempt);

}  // namespace platform
