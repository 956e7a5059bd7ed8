#pragma once
// The pair-state file "{pair id}.json" in the data folder's "sync" folder: compact JSON
// with the keys in a fixed order, read strictly (any fault makes the whole file count as
// unreadable, and the pass then starts from a fresh record).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "sync/store/json_pull.h"
#include "sync/store/sync_records.h"

namespace varnisk::sync {

// `folder` joined with "{id}.json". An id that is not one plain file name (empty, ".",
// "..", or holding "/" or NUL) is named by its hash instead, so no setting can make the
// file land outside the folder.
std::filesystem::path pair_state_file_path(const std::filesystem::path& folder, std::string_view pair_id);

std::string encode_pair_state(const PairState& state);
// The same, handed to `sink` in pieces; false when the sink refused one.
bool encode_pair_state(const PairState& state, const std::function<bool(std::string_view)>& sink);
Result<PairState> decode_pair_state(std::string_view text);

// The record in the file, or a fresh one when the file is missing or unreadable (silently).
PairState load_pair_state(const std::filesystem::path& path);
// Stores the record atomically without a ".bak" copy, unless the file already holds exactly
// that record; a failure is logged ("durum kaydedilemedi: {}") and returned.
Status save_pair_state(const std::filesystem::path& path, const PairState& state);

// The wire form of one node, shared with the drive listings: a JSON object, or an array of
// the fields in declaration order. Errors name the field ("missing field `id`").
bool read_rnode(JsonPull& in, RNode& out);
void append_rnode(std::string& out, const RNode& node);

}  // namespace varnisk::sync
