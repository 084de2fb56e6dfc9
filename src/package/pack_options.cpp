/*
 * Binds a JSON value to the option records for packing and for packing with signing. Both schemas
 * draw their four packing fields from one template, pack_fields, so the two commands accept the
 * same keys with the same readers. The functions ending in _arg first turn a null into an empty
 * optional and leave everything else to the plain readers, whose errors they pass on.
 */
#include "package/pack_options.h"

#include <array>

namespace package {

namespace {

using json::BindError;
using json::Field;
using json::Node;
using json::Presence;
using json::read_bool;
using json::read_optional_string;
using json::read_string_list;

// Gives the packing options inside either record, so one member pointer into PackOptions serves
// both schemas.
template <class Record>
PackOptions& pack_part(Record& record) {
  if constexpr (std::is_same_v<Record, PackOptions>) {
    return record;
  } else {
    return record.pack;
  }
}

// field_reader for a member of the pack options, which are the record itself or the pack part of
// the pack-and-sign options.
template <class Record, auto Member, auto Read>
std::expected<void, BindError> pack_field(const Node& node, Record& record) {
  return json::field_reader<Member, Read>(node, pack_part(record));
}

// The order matters as well as the keys: an array is bound by position, so its first element is
// includeHidden and its fourth unpackPatterns. Moving a row changes what such arrays mean.
template <class Record>
constexpr std::array<Field<Record>, 4> pack_fields() {
  return {{
      {"includeHidden", Presence::Defaulted, &pack_field<Record, &PackOptions::include_hidden, read_bool>},
      {"followSymlinks", Presence::Defaulted, &pack_field<Record, &PackOptions::follow_symlinks, read_bool>},
      {"sortByPath", Presence::Defaulted, &pack_field<Record, &PackOptions::sort_by_path, read_bool>},
      {"unpackPatterns", Presence::Defaulted, &pack_field<Record, &PackOptions::unpack_patterns, read_string_list>},
  }};
}

constexpr auto kPackFields = pack_fields<PackOptions>();
constexpr json::Schema<PackOptions> kPackSchema{"struct PackOptions", kPackFields};

// The two signing texts follow the shared fields, at positions five and six, so an array written
// for PackOptions keeps its meaning here.
constexpr std::array<Field<PackAndSignOptions>, 6> kPackAndSignFields = [] {
  const auto base = pack_fields<PackAndSignOptions>();
  return std::array<Field<PackAndSignOptions>, 6>{{
      base[0],
      base[1],
      base[2],
      base[3],
      {"version", Presence::Optional, &json::field_reader<&PackAndSignOptions::version, read_optional_string>},
      {"buildId", Presence::Optional, &json::field_reader<&PackAndSignOptions::build_id, read_optional_string>},
  }};
}();
constexpr json::Schema<PackAndSignOptions> kPackAndSignSchema{"struct PackAndSignOptions", kPackAndSignFields};

}  // namespace

std::expected<PackOptions, BindError> read_pack_options(const Node& value) { return json::bind(value, kPackSchema); }

std::expected<PackAndSignOptions, BindError> read_pack_and_sign_options(const Node& value) {
  return json::bind(value, kPackAndSignSchema);
}

std::expected<std::optional<PackOptions>, BindError> read_pack_options_arg(const Node& value) {
  // Null succeeds with an empty optional, which differs from an empty object: that gives a record
  // with every default filled in.
  if (value.kind == json::Kind::Null) return std::optional<PackOptions>{};
  auto options = read_pack_options(value);
  if (!options) return std::unexpected(options.error());
  return std::optional<PackOptions>{std::move(*options)};
}

std::expected<std::optional<PackAndSignOptions>, BindError> read_pack_and_sign_options_arg(const Node& value) {
  if (value.kind == json::Kind::Null) return std::optional<PackAndSignOptions>{};
  auto options = read_pack_and_sign_options(value);
  if (!options) return std::unexpected(options.error());
  return std::optional<PackAndSignOptions>{std::move(*options)};
}

}  // namespace package
