// Answering app:// requests from an asset table: lookup order, fallbacks and content types.
#include <gtest/gtest.h>

#include "gui_session.hpp"
#include "host/asset_scheme.hpp"

namespace tessary::host {
namespace {

// Answers page requests from small hand-made tables and checks which key served them, with what
// type and body. One table is built on first use and shared by the parameterised lookup cases and
// the body check; it is never changed, so the tests can run in any order. Tests that need a
// missing index page or unreadable data build a table of their own. The last test runs the same
// lookup over the table embedded in the program.
const testing::AssetTableFixture& fixture() {
  // The image is given with its length of 10 because it ends in two NUL bytes: built from the
  // literal alone, the string would stop at the first of them and hold 8 bytes.
  static const testing::AssetTableFixture table({
      {"/index.html", "<main>index</main>"},
      {"/palette.html", "<main>palette</main>"},
      {"/docs/index.html", "<main>docs</main>"},
      {"/assets/main-1a2b3c4d.js", "console.log(1)"},
      {"/assets/style-9f8e7d6c.css", "body{}"},
      {"/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
  });
  return table;
}

struct LookupCase {
  std::string path;
  std::string served_key;
  std::string mime_type;
};

class AssetLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookupTest, AnswersWithTheFirstMatchInOrder) {
  auto answer = answer_asset_request(fixture().table(), GetParam().path);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->served_key, GetParam().served_key);
  EXPECT_EQ(answer->mime_type, GetParam().mime_type);
}

// A bare name gains ".html" or "/index.html", so /palette gives /palette.html and /docs gives
// /docs/index.html. A query or fragment takes no part in the match. What still has no entry, a
// missing script included, is answered with the index page and its HTML type, not with an error.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookupTest,
    ::testing::Values(LookupCase{"/index.html", "/index.html", "text/html; charset=utf-8"},
                      LookupCase{"/", "/index.html", "text/html; charset=utf-8"},
                      LookupCase{"", "/index.html", "text/html; charset=utf-8"},
                      LookupCase{"/palette", "/palette.html", "text/html; charset=utf-8"},
                      LookupCase{"/palette/", "/palette.html", "text/html; charset=utf-8"},
                      LookupCase{"/docs", "/docs/index.html", "text/html; charset=utf-8"},
                      LookupCase{"/toast?message=hi&type=error", "/index.html", "text/html; charset=utf-8"},
                      LookupCase{"/settings#general", "/index.html", "text/html; charset=utf-8"},
                      LookupCase{"/assets/missing-00000000.js", "/index.html", "text/html; charset=utf-8"},
                      LookupCase{"/../../etc/passwd", "/index.html", "text/html; charset=utf-8"},
                      LookupCase{"/assets/main-1a2b3c4d.js", "/assets/main-1a2b3c4d.js", "text/javascript; charset=utf-8"},
                      LookupCase{"/assets/style-9f8e7d6c.css", "/assets/style-9f8e7d6c.css", "text/css; charset=utf-8"},
                      LookupCase{"/logo.png", "/logo.png", "image/png"}));

TEST(AssetScheme, BodyIsTheOriginalBytes) {
  auto answer = answer_asset_request(fixture().table(), "/logo.png");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, std::string("\x89PNG\r\n\x1a\n\0\0", 10));
}

TEST(AssetScheme, WithoutAnIndexPageUnknownPathsFail) {
  const testing::AssetTableFixture table(std::map<std::string, std::string>{{"/app.js", "1"}});
  auto answer = answer_asset_request(table.table(), "/palette");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Asset not found: /palette");
}

// Only the start of the message is compared, since the rest depends on how decompression failed.
TEST(AssetScheme, CorruptBlobIsAnErrorNotGarbage) {
  static const unsigned char junk[] = {1, 2, 3, 4};
  const EmbeddedFile table[] = {{"/index.html", junk, sizeof junk, 10}};
  auto answer = answer_asset_request(table, "/");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Failed to decompress /index.html: ")) << answer.error();
}

// The extension is looked for in the last path segment only: the dot in "/a.b/README" belongs to a
// folder, so the general binary type applies.
TEST(AssetScheme, MimeTypes) {
  EXPECT_EQ(mime_type_for("/a/b.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/fonts/inter.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/a.b/README"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/data.bin"), "application/octet-stream");
}

TEST(EmbeddedAssets, TableIsSortedAndHasEveryWindowPage) {
  auto table = embedded_assets();
  ASSERT_FALSE(table.empty());
  // The strict comparison rules out duplicate keys as well as a wrong order.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
  for (const char* page : {"/index.html", "/palette", "/tray-panel.html", "/toast"}) {
    auto answer = answer_asset_request(table, page);
    ASSERT_TRUE(answer.has_value()) << page;
    EXPECT_EQ(answer->mime_type, "text/html; charset=utf-8") << page;
  }
  for (const auto& file : table) {
    auto body = decompress_embedded_file(file);
    ASSERT_TRUE(body.has_value()) << file.key;
    EXPECT_EQ(body->size(), file.size);
  }
}

}  // namespace
}  // namespace tessary::host
