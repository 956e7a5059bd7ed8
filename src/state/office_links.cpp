/*
 * Keeps a bounded queue of office links and mirrors it to a JSON file. Recording a link changes
 * the queue under its mutex, takes a copy and writes that copy out; loading decodes strictly, so
 * one bad element discards the whole list. Position is age: the front is the oldest link and the
 * first to go when the queue is full.
 */
#include "state/office_links.h"

#include <algorithm>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "core/text.h"
#include "state/state.h"

namespace varnisk::state {
namespace {

bool is_link_pair(const core::Json& element) {
  return element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string();
}

}  // namespace

Result<Links> parse_office_links(std::string_view bytes) {
  Result<core::Json> document = core::parse_strict_json(bytes);
  if (!document) return fail(document.error());
  core::FieldReader reader(*document);
  reader.require("items");
  const core::Json* items = reader.raw("items");
  // Has to come before `items` is dereferenced: a fault found so far ends the decoding here.
  if (!reader.ok()) return fail(reader.status().error());
  if (!items->is_array()) return fail(std::string("items: expected an array"));
  Links links;
  for (const core::Json& element : *items) {
    if (!is_link_pair(element)) return fail(std::string("items: expected pairs of two strings"));
    links.items.emplace_back(element[0].get<std::string>(), element[1].get<std::string>());
  }
  return links;
}

OfficeLinks load_office_links(const std::filesystem::path& file) {
  Result<std::string> bytes = core::read_whole_file(file);
  if (!bytes) return {};
  Result<Links> links = parse_office_links(*bytes);
  if (!links) return {};
  return std::move(links->items);
}

std::string encode_office_links(const OfficeLinks& links) {
  core::Json items = core::Json::array();
  for (const auto& [node_id, local_path] : links) items.push_back(core::Json::array({node_id, local_path}));
  core::Json document = core::Json::object();
  document["items"] = std::move(items);
  // An indent of -1 puts everything on one line. The `replace` handler matters for node ids, which
  // are stored as given: the default handler throws on invalid UTF-8.
  return document.dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

void add_office_link(OfficeLinks& links, std::string_view node_id, std::string_view local_path) {
  // Linking a node again also makes it the newest: with A, B in the queue, a new link for A leaves
  // B, A.
  std::erase_if(links, [&](const OfficeLink& link) { return link.first == node_id; });
  links.emplace_back(std::string(node_id), core::to_valid_utf8(local_path));
  while (links.size() > kMaxOfficeLinks) links.pop_front();
}

void record_office_link(State& state, std::string_view node_id, std::string_view local_path) {
  // The write lock spans snapshot to rename so an older queue never lands last;
  // the links mutex itself is held only for the change and the copy.
  std::lock_guard save(state.office_links_save_mutex);
  // The lambda returns by value, so the snapshot is a copy and the encoding and disk write below
  // need no links mutex.
  OfficeLinks snapshot = state.office_links.with([&](OfficeLinks& links) {
    add_office_link(links, node_id, local_path);
    return links;
  });
  (void)core::write_file_atomic(state.data_dir / kOfficeLinksFile, encode_office_links(snapshot),
                                /*keep_backup=*/false);
}

}  // namespace varnisk::state
