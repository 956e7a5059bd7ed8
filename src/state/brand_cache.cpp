/*
 * Keeps a server's brand on disk as a JSON record and an optional PNG, both named by a hash of the
 * server address. store_cached_brand writes them; deserialize_cached_brand reads the record first,
 * then the logo, which goes through the full decoding checks at each read. The record decides:
 * without a valid one there is no brand, while a faulty logo only leaves the brand without a
 * picture.
 */
#include "state/brand_cache.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "core/short_hash.h"

namespace varnisk::state {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool side_allowed(std::uint32_t width, std::uint32_t height) {
  // Both limits are included: 16x16 and 512x512 pass, 513x513 and 64x32 do not. The height needs
  // no range test because it equals the width.
  return width == height && width >= kBrandLogoMinSide && width <= kBrandLogoMaxSide;
}

Result<CachedBrand> parse_array_form(const core::Json& value) {
  // The empty test must come before value[0], which may not be read in an empty array. ["A"] gives
  // a brand with `custom` false; ["A", 1] is refused.
  if (value.empty() || value.size() > 2 || !value[0].is_string()) return fail("invalid brand record");
  CachedBrand brand{value[0].get<std::string>(), false, std::nullopt};
  if (value.size() == 2) {
    if (!value[1].is_boolean()) return fail("invalid brand record");
    brand.custom = value[1].get<bool>();
  }
  return brand;
}

std::optional<std::vector<std::uint8_t>> read_logo(const std::filesystem::path& path) {
  auto bytes = core::read_whole_file(path);
  if (!bytes) return std::nullopt;
  std::vector<std::uint8_t> logo(bytes->begin(), bytes->end());
  if (!validate_brand_logo(logo)) return std::nullopt;
  return logo;
}

}  // namespace

std::filesystem::path brand_folder(const std::filesystem::path& data_dir) { return data_dir / "brand"; }

std::string brand_key(std::string_view server) { return core::short_sha256_hex(server); }

std::filesystem::path brand_record_path(const std::filesystem::path& folder, std::string_view key) {
  return folder / (std::string(key) + ".json");
}

std::filesystem::path brand_logo_path(const std::filesystem::path& folder, std::string_view key) {
  return folder / (std::string(key) + ".png");
}

Result<core::RgbaImage> decode_brand_logo(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kBrandLogoMaxBytes) return fail("too-large");
  // The length test comes first because std::equal reads as many bytes as the signature has,
  // without checking where `bytes` ends.
  if (bytes.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return fail("not-png");
  }
  const auto size = core::png_size(bytes);
  if (!size) return fail("decode");
  // A small file may claim a huge canvas: such a header is refused before any pixel is decoded.
  if (!side_allowed(size->width, size->height)) return fail("size");
  auto image = core::decode_png(bytes);
  if (!image) return fail("decode");
  return image;
}

Result<std::uint32_t> validate_brand_logo(std::span<const std::uint8_t> bytes) {
  // The whole image is decoded although only its width is returned, so a good header with broken
  // pixel data is refused too.
  auto image = decode_brand_logo(bytes);
  if (!image) return fail(image.error());
  return image->width;
}

Result<CachedBrand> parse_cached_brand(std::string_view text) {
  auto value = core::parse_strict_json(text);
  if (!value) return fail(value.error());
  if (value->is_array()) return parse_array_form(*value);
  if (!value->is_object()) return fail("invalid brand record");
  CachedBrand brand;
  core::FieldReader reader(*value);
  reader.required_text("name", brand.name);
  reader.boolean("custom", brand.custom);
  if (auto status = reader.status(); !status) return fail(status.error());
  return brand;
}

// Only the name can hold special characters, so it alone goes through the JSON writer, which
// quotes and escapes it.
std::string encode_cached_brand(std::string_view name, bool custom) {
  // nlohmann's object keeps keys sorted; the record's order is name, then custom.
  return "{\"name\":" + core::dump_compact(core::Json(std::string(name))) + ",\"custom\":" +
         (custom ? "true" : "false") + "}";
}

std::optional<CachedBrand> deserialize_cached_brand(const std::filesystem::path& folder, std::string_view key) {
  auto text = core::read_whole_file(brand_record_path(folder, key));
  if (!text) return std::nullopt;
  auto brand = parse_cached_brand(*text);
  if (!brand) return std::nullopt;
  brand->logo = read_logo(brand_logo_path(folder, key));
  return std::move(*brand);
}

bool store_cached_brand(const std::filesystem::path& folder, std::string_view key, std::string_view name, bool custom,
                        const std::optional<std::vector<std::uint8_t>>& logo) {
  std::error_code ec;
  // The error is not looked at: if the folder cannot be made, the writes below fail in their turn.
  std::filesystem::create_directories(folder, ec);
  (void)core::write_file_atomic(brand_record_path(folder, key), encode_cached_brand(name, custom), false);
  const auto logo_path = brand_logo_path(folder, key);
  if (!logo) {
    // An old logo left here would be read back with the new record. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(logo_path, ec);
    return false;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(logo->data()), logo->size());
  return core::write_file_atomic(logo_path, bytes, false).ok();
}

std::optional<std::vector<std::uint8_t>> CachedBrandLogos::cached_logo(const std::string& server) {
  // Going through the record means that a PNG without a valid record beside it is not returned.
  const auto cached = deserialize_cached_brand(brand_folder(data_dir_), brand_key(server));
  return cached ? cached->logo : std::nullopt;
}

}  // namespace varnisk::state
