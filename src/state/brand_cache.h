#pragma once
// The organisation's brand as last reported by a server's web application, kept
// per server in the data folder's "brand" folder so the next start shows it
// before the server answers: "{key}.json" ({"name", "custom"}) and, when the
// brand has a logo, "{key}.png"; the key is short_sha256_hex of the server address.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/png_image.h"
#include "core/result.h"

namespace varnisk::state {

inline constexpr std::size_t kBrandLogoMaxBytes = 262144;
inline constexpr std::uint32_t kBrandLogoMinSide = 16;
inline constexpr std::uint32_t kBrandLogoMaxSide = 512;

struct CachedBrand {
  std::string name;
  bool custom = false;
  std::optional<std::vector<std::uint8_t>> logo;  // PNG bytes that passed validate_brand_logo
  bool operator==(const CachedBrand&) const = default;
};

std::filesystem::path brand_folder(const std::filesystem::path& data_dir);
// The cache key of a server address, taken as given (no normalisation).
std::string brand_key(std::string_view server);
std::filesystem::path brand_record_path(const std::filesystem::path& folder, std::string_view key);
std::filesystem::path brand_logo_path(const std::filesystem::path& folder, std::string_view key);

// The logo rules in order: "too-large" (over 262144 bytes), "not-png" (no PNG
// signature), "decode", "size" (not square, or a side outside 16..512). The
// image comes back decoded. A header that already fails the size rule is
// refused before its pixels are decoded.
Result<core::RgbaImage> decode_brand_logo(std::span<const std::uint8_t> bytes);
// The side length of an accepted logo, else the reason above.
Result<std::uint32_t> validate_brand_logo(std::span<const std::uint8_t> bytes);

// {"name", "custom"} in any order (other keys skipped, "custom" false when absent),
// or the array [name, custom?]; a repeated key or a wrong type rejects it.
Result<CachedBrand> parse_cached_brand(std::string_view text);
// Exactly {"name":...,"custom":...}, compact.
std::string encode_cached_brand(std::string_view name, bool custom);

// The record and, when it passes the rules, its logo; none when the record is
// missing, unreadable or faulty.
std::optional<CachedBrand> deserialize_cached_brand(const std::filesystem::path& folder, std::string_view key);

// Writes the record and the logo (or deletes the logo when there is none). The
// folder is created as needed; failures are ignored. True when a logo was written.
bool store_cached_brand(const std::filesystem::path& folder, std::string_view key, std::string_view name, bool custom,
                        const std::optional<std::vector<std::uint8_t>>& logo);

// The logos of the brands cached so far, as the views read them.
class BrandLogos {
 public:
  virtual ~BrandLogos() = default;
  // The PNG bytes of the brand cached for `server`, when its logo passes the checks.
  virtual std::optional<std::vector<std::uint8_t>> cached_logo(const std::string& server) = 0;
};

// The cache in the data folder `data_dir`.
class CachedBrandLogos final : public BrandLogos {
 public:
  explicit CachedBrandLogos(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  std::optional<std::vector<std::uint8_t>> cached_logo(const std::string& server) override;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace varnisk::state
