/*
 * Lists folders and walks a tree depth first with an explicit stack instead of recursion.
 * list_folder reads a folder whole and closes it before walk_folder goes on, so depth costs memory
 * rather than open descriptors. An entry passes the filter, then the visitor, and only then is a
 * directory listed and pushed. The device and inode kept in each listing let the walk refuse a
 * folder it is already inside. A fault hook shared by the whole process can make a listing fail in
 * tests.
 */
#include "platform/folder_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace platform {

namespace {

ListingFault& listing_fault() {
  static ListingFault fault;
  return fault;
}

FolderEntry::Hint hint_of(unsigned char type) {
  switch (type) {
    case DT_REG: return FolderEntry::Hint::File;
    case DT_DIR: return FolderEntry::Hint::Directory;
    case DT_LNK: return FolderEntry::Hint::Link;
    case DT_UNKNOWN: return FolderEntry::Hint::Unknown;
    default: return FolderEntry::Hint::Other;
  }
}

struct DirCloser {
  DIR* dir;
  ~DirCloser() { ::closedir(dir); }
};

// One folder being walked: its listing and how far the walk has got in it.
struct Frame {
  std::filesystem::path path;
  std::string relative;
  FolderListing listing;
  // Index of the entry to take next; equal to the entry count once the folder is done.
  std::size_t next = 0;
};

}  // namespace

void set_listing_fault_for_testing(ListingFault fault) { listing_fault() = std::move(fault); }

std::expected<FolderListing, ListingError> list_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ListingError{ListingFailure::Open, system_error_text(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(ListingError{ListingFailure::Open, system_error_text(error)});
  }
  // On success the stream owns fd and closedir closes it; only a failure leaves fd to be closed
  // here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(ListingError{ListingFailure::Open, system_error_text(error)});
  }
  const DirCloser closer{dir};
  FolderListing listing;
  listing.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  for (;;) {
    if (const auto& fault = listing_fault(); fault) {
      if (const int injected = fault(folder, listing.entries.size()); injected != 0) {
        return std::unexpected(ListingError{ListingFailure::Read, system_error_text(injected)});
      }
    }
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // only a cleared errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(ListingError{ListingFailure::Read, system_error_text(errno)});
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    listing.entries.push_back({e->d_name, hint_of(e->d_type)});
  }
  return listing;
}

std::expected<void, WalkError> walk_folder(const std::filesystem::path& root, const WalkOptions& options,
                                           const WalkVisitor& visit, const WalkFilter& leave_out) {
  // Compares only with folders still on the stack, the ancestors of the entry at hand; a folder
  // reached through two sibling links may thus be walked twice.
  auto walked_on = [](const std::vector<Frame>& stack, const FileIdentity& id) {
    return std::any_of(stack.begin(), stack.end(), [&](const Frame& f) { return f.listing.identity == id; });
  };
  auto failure_of = [](const ListingError& e, std::string relative) {
    return WalkError{e.failure == ListingFailure::Open ? WalkFailure::OpenFolder : WalkFailure::ReadFolder, e.text,
                     std::move(relative)};
  };

  std::vector<Frame> stack;
  {
    auto first = list_folder(root);
    if (!first) return std::unexpected(failure_of(first.error(), {}));
    stack.push_back(Frame{root, {}, std::move(*first), 0});
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.listing.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the visit, so that no `continue` below can take the same entry again.
    const FolderEntry& entry = top.listing.entries[top.next++];
    WalkItem item;
    item.path = top.path / entry.name;
    item.relative = top.relative.empty() ? entry.name : top.relative + "/" + entry.name;

    switch (entry.hint) {
      case FolderEntry::Hint::File: item.kind = FileKind::File; break;
      case FolderEntry::Hint::Directory: item.kind = FileKind::Directory; break;
      case FolderEntry::Hint::Link: item.kind = FileKind::Link; break;
      case FolderEntry::Hint::Other: item.kind = FileKind::Other; break;
      case FolderEntry::Hint::Unknown: {
        // Some file systems give no type in the listing; an entry whose status cannot be had
        // either counts as Other.
        auto status = file_status(item.path, false);
        item.kind = status ? status->kind : FileKind::Other;
        break;
      }
    }
    if (item.kind == FileKind::Link) {
      item.is_link = true;
      if (options.follow_links) {
        if (auto status = file_status(item.path, true)) {  // a link leading nowhere stays a Link
          item.kind = status->kind;
          // With a/b/up linking to a, the visitor gets up with leads_back set, but the walk does
          // not enter it and so ends.
          if (item.kind == FileKind::Directory) item.leads_back = walked_on(stack, status->identity);
        }
      }
    }
    // A directory left out is not entered either.
    if (leave_out && leave_out(item)) continue;
    if (auto visited = visit(item); !visited) return std::unexpected(WalkError{WalkFailure::Visitor, visited.error(), {}});
    if (item.kind != FileKind::Directory || item.leads_back) continue;

    auto listing = list_folder(item.path);
    if (!listing) {
      // The visitor has already seen this folder; without the option only its contents are missed.
      if (options.unreadable_fails) return std::unexpected(failure_of(listing.error(), std::move(item.relative)));
      continue;
    }
    // The folder opened may differ from the one looked at (a bind mount, a change meanwhile):
    // its own identity counts.
    if (walked_on(stack, listing->identity)) continue;
    // `top` may dangle after this push; it is not used again in this round.
    stack.push_back(Frame{std::move(item.path), std::move(item.relative), std::move(*listing), 0});
  }
  return {};
}

}  // namespace platform
