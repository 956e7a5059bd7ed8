/*
 * Covers a cached brand from its parts to its files on disk. The first test puts logo bytes
 * through the validation rules, the second reads and writes the small JSON record, and the third
 * stores both under a key and reads them back. Record and logo are separate files, so a damaged
 * record loses the whole entry while a bad logo loses just the image.
 */
#include "state/brand_cache.h"

#include <gtest/gtest.h>

#include "support/png_files.h"
#include "support/temp_folder.h"

namespace varnisk::state {
namespace {

using testing::brand_test_file;
using testing::Bytes;

TEST(BrandCache, LogoRulesOnRealFiles) {
  const Bytes small = brand_test_file("logo-16x16.png");
  ASSERT_FALSE(small.empty());
  // The expected value is either the side length in pixels or the error code. The codes show the
  // order of the checks: a 60000 x 60000 header over tiny data gives "size", not "decode", so
  // dimensions are judged before pixels are decoded. A 32 x 32 header passes that step and fails
  // later, when the 16 x 16 data does not match it.
  struct Case {
    const char* what;
    Bytes bytes;
    Result<std::uint32_t> want;
  } cases[] = {
      {"16 x 16", small, 16u},
      {"512 x 512", brand_test_file("logo-512x512.png"), 512u},
      {"exactly 262144 bytes", testing::png_of_size(small, 262144), 16u},
      {"262145 bytes", testing::png_of_size(small, 262145), fail("too-large")},
      {"300000 bytes", testing::png_of_size(small, 300000), fail("too-large")},
      {"513 x 513", brand_test_file("logo-513x513.png"), fail("size")},
      {"600 x 600", brand_test_file("logo-600x600.png"), fail("size")},
      {"15 x 15", brand_test_file("logo-15x15.png"), fail("size")},
      {"100 x 99", brand_test_file("logo-100x99.png"), fail("size")},
      {"32 x 16", brand_test_file("logo-32x16.png"), fail("size")},
      {"a GIF", brand_test_file("logo-32x32.gif"), fail("not-png")},
      {"seven bytes", Bytes(small.begin(), small.begin() + 7), fail("not-png")},
      {"empty", Bytes{}, fail("not-png")},
      {"cut short", brand_test_file("logo-cut.png"), fail("decode")},
      {"the signature alone", Bytes(small.begin(), small.begin() + 8), fail("decode")},
      // A tiny file that claims a huge canvas is refused from its header.
      {"60000 x 60000 header", testing::png_with_header_size(small, 60000, 60000), fail("size")},
      {"header says 32 x 32, data is 16 x 16", testing::png_with_header_size(small, 32, 32), fail("decode")},
  };
  for (const auto& c : cases) {
    const auto got = validate_brand_logo(c.bytes);
    // Success is compared first, and the value or error is read just when both sides agree, since
    // reading the wrong one of the two would be invalid.
    EXPECT_EQ(got.ok(), static_cast<bool>(c.want)) << c.what;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.what;
    }
    if (!got && !c.want) {
      EXPECT_EQ(got.error(), c.want.error()) << c.what;
    }
  }
  auto image = decode_brand_logo(small);
  ASSERT_TRUE(image);
  // Four bytes per pixel: 16 * 16 * 4 = 1024.
  EXPECT_EQ(image->rgba.size(), 16u * 16u * 4u);
}

TEST(BrandCache, RecordForms) {
  // Two shapes are accepted: an object, whose unknown keys are ignored, and an array with the name
  // first and an optional flag second. The name must be a string; a missing flag means false, but
  // a null or text flag rejects the record, as does a repeated name or a third array element. The
  // logo stays empty here because the record text does not carry it.
  struct Case {
    std::string_view text;
    std::optional<CachedBrand> want;
  } cases[] = {
      {R"({"name":"Acme","custom":true})", CachedBrand{"Acme", true, {}}},
      {R"( {"custom":true,"name":"Acme","color":"red"} )", CachedBrand{"Acme", true, {}}},
      {R"({"name":"Acme"})", CachedBrand{"Acme", false, {}}},
      {R"(["Acme", true])", CachedBrand{"Acme", true, {}}},
      {R"(["Acme"])", CachedBrand{"Acme", false, {}}},
      {R"({"custom":true})", std::nullopt},
      {R"({"name":"Acme","name":"Other"})", std::nullopt},
      {R"({"name":"Acme","custom":"yes"})", std::nullopt},
      {R"({"name":"Acme","custom":null})", std::nullopt},
      {R"({"name":7})", std::nullopt},
      {R"({"name":"Acme"} x)", std::nullopt},
      {R"([])", std::nullopt},
      {R"([true, "Acme"])", std::nullopt},
      {R"(["Acme", true, 1])", std::nullopt},
      {R"("Acme")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_cached_brand(c.text);
    EXPECT_EQ(got.ok(), static_cast<bool>(c.want)) << c.text;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
  // Quotes are escaped but non-ASCII letters are written as they are, and the name comes before
  // the flag.
  EXPECT_EQ(encode_cached_brand("Ünal \"A\"", true), R"({"name":"Ünal \"A\"","custom":true})");
  EXPECT_EQ(encode_cached_brand("Varnisk Hub", false), R"({"name":"Varnisk Hub","custom":false})");
}

// The steps build on one another in the same folder, so their order matters.
TEST(BrandCache, StoreAndReadBack) {
  testing::TempFolder temp;
  const auto folder = brand_folder(temp / "data");
  const std::string key = brand_key("https://hub.example");
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(brand_logo_path(folder, key), folder / (key + ".png"));
  // Nothing has been stored under the key yet, which reads as no brand.
  EXPECT_FALSE(deserialize_cached_brand(folder, key));

  const Bytes logo = brand_test_file("logo-16x16.png");
  store_cached_brand(folder, key, "Acme", true, logo);
  EXPECT_EQ(temp.read(brand_record_path(folder, key)), R"({"name":"Acme","custom":true})");
  EXPECT_EQ(deserialize_cached_brand(folder, key), (CachedBrand{"Acme", true, logo}));

  // A logo file that fails the rules counts as no logo; the record still reads.
  temp.write(brand_logo_path(folder, key), "GIF89a");
  EXPECT_EQ(deserialize_cached_brand(folder, key), (CachedBrand{"Acme", true, std::nullopt}));

  store_cached_brand(folder, key, "Varnisk Hub", false, std::nullopt);
  // Storing without a logo must delete the earlier file, or the old image would be picked up with
  // the new name.
  EXPECT_FALSE(std::filesystem::exists(brand_logo_path(folder, key)));
  EXPECT_EQ(deserialize_cached_brand(folder, key), (CachedBrand{"Varnisk Hub", false, std::nullopt}));

  // A record cut off in the middle gives no brand at all, not a partly filled one.
  temp.write(brand_record_path(folder, key), "{\"name\":");
  EXPECT_FALSE(deserialize_cached_brand(folder, key));
}

}  // namespace
}  // namespace varnisk::state
