#pragma once
// Listing folders, and the one depth-first walk that packing and the application-folder scan
// share.
//
// Our own walker: std::filesystem's recursive iterator follows link loops until it throws and
// cannot pass over a single unreadable folder and go on. This one keeps an explicit stack (no
// depth limit, no recursion), lists each folder whole and closes it before going deeper (a deep
// tree never holds more than one descriptor), walks a subfolder as soon as it is met (before its
// remaining siblings) and catches loops by the identity of the folders being walked.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_status.h"

namespace platform {

// One entry of a listing, with the kind the listing states.
struct FolderEntry {
  std::string name;
  enum class Hint { File, Directory, Link, Other, Unknown } hint = Hint::Unknown;  // Unknown: the file system does not say
};

struct FolderListing {
  FileIdentity identity;              // of the folder opened
  std::vector<FolderEntry> entries;   // in the order the file system gives, without "." and ".."
};

// Why a listing failed: the folder could not be opened, or a read of its entries broke off. A
// listing that breaks off is a failure as a whole: the entries read before it are never used as
// if they were all.
enum class ListingFailure { Open, Read };

struct ListingError {
  ListingFailure failure = ListingFailure::Open;
  std::string text;  // the system's text
};

std::expected<FolderListing, ListingError> list_folder(const std::filesystem::path& folder);

// Test seam: while set, each entry read of a listing first asks the hook, with the folder and
// the count of entries read so far; a non-zero error number makes that read fail as the system
// would. Not for use outside tests; not thread-safe.
using ListingFault = std::function<int(const std::filesystem::path& folder, std::size_t entries_read)>;
void set_listing_fault_for_testing(ListingFault fault);

struct WalkItem {
  std::filesystem::path path;  // the root as given, then "/" and the names below it
  std::string relative;        // the names below the root joined by "/"
  FileKind kind = FileKind::Other;  // File, Directory, Other; Link for a link not followed or leading nowhere
  bool is_link = false;             // the entry itself is a link (followed or not)
  bool leads_back = false;          // a followed link to a folder being walked: not entered
};

enum class WalkFailure {
  OpenFolder,  // a folder could not be opened (the root, or one below it with `unreadable_fails`)
  ReadFolder,  // a folder's listing broke off (likewise)
  Visitor,     // the visitor stopped the walk
};

struct WalkError {
  WalkFailure failure = WalkFailure::Visitor;
  std::string text;      // the system's text, or the visitor's message
  std::string relative;  // the folder that could not be listed, as WalkItem::relative; empty for the root
};

struct WalkOptions {
  // Links below the root are looked through: a link to a file is a File, a link to a folder is
  // walked as a Directory. The root itself is always followed.
  bool follow_links = false;
  // A folder below the root that cannot be listed fails the walk; otherwise it is reported and
  // passed over. The root always fails.
  bool unreadable_fails = false;
};

using WalkVisitor = std::function<std::expected<void, std::string>(const WalkItem&)>;
// An entry for which it answers true is neither visited nor, if a folder, listed: nothing below
// it is looked at.
using WalkFilter = std::function<bool(const WalkItem&)>;

// Visits everything below `root` (not the root itself), each folder before its contents. A
// folder that leads back to one being walked is reported and not entered again. An entry whose
// kind cannot be learned (it vanished, or a followed link leads nowhere) is reported as Other or
// Link.
std::expected<void, WalkError> walk_folder(const std::filesystem::path& root, const WalkOptions& options,
                                           const WalkVisitor& visit, const WalkFilter& leave_out = {});

}  // namespace platform
