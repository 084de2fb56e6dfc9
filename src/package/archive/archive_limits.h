#pragma once
// The limits of an archive header, one pair for the packer that writes it and for preview and
// inspection that read it: a package the program writes, it can always open again.
//
// Both stand well above real web builds. The packer's file entry takes some 250 header bytes
// (its offset, size and two SHA-256 digests) plus its name, so a million files fit the length
// with room for long names; folders of a build nest a dozen levels, rarely more.

#include <cstddef>
#include <cstdint>
#include <string>

namespace package {

// The largest JSON header (J, the prefix's fourth word). A header that is really this long costs
// memory in proportion to it when read; a length word past it is refused before anything is held.
inline constexpr std::uint32_t kMaxHeaderLength = std::uint32_t{512} << 20;

// The most folders an entry may lie below: "a/b/c.txt" lies below 2.
inline constexpr std::size_t kMaxFolderDepth = 256;

// The JSON nesting that an entry at the folder limit reaches, which the header's reader allows:
// the top node and its "files" (2), two per folder, then the file node, its "integrity" object
// and that object's "blocks" list (3).
inline constexpr int kMaxHeaderNesting = 2 + 2 * static_cast<int>(kMaxFolderDepth) + 3;

// The header length in force on both sides: kMaxHeaderLength, unless a test set a smaller one.
std::uint32_t header_length_limit();

// That limit as the texts name it: "512 MiB" (a test's limit that is no whole MiB: "{} 字节").
std::string header_limit_text();

// Test seam: while nonzero, the packer and the readers hold headers to `limit` bytes instead (a
// header past the real limit would take half a gigabyte of fixture). Not for use outside tests;
// not thread-safe.
void set_header_length_limit_for_testing(std::uint32_t limit);

}  // namespace package
