// Image data in a structured job: its %%BeginData line counts exactly the bytes up to
// %%EndData and names what they are, whatever the protocol (binary, ASCII85, TBCP) and
// the compression; a job without DSC comments gets no bracket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "PsFuncTable.h"

namespace {

using imagetest::MakeBitmap;
using qz::engine::Xlate;

struct Bracket {
  long long count = 0;
  std::string type;
  bool endsAtEndData = false;
};

// Every "%%BeginData:" of the output, read as a reader that skips by the count does.
std::vector<Bracket> Brackets(const std::string& out) {
  std::vector<Bracket> all;
  for (size_t at = out.find("%%BeginData: "); at != std::string::npos; at = out.find("%%BeginData: ", at + 1)) {
    const size_t eol = out.find('\n', at);
    if (eol == std::string::npos) break;
    Bracket b;
    const std::string line = out.substr(at + 13, eol - at - 13);
    char* rest = nullptr;
    b.count = std::strtoll(line.c_str(), &rest, 10);
    const std::string words = rest ? rest : "";
    b.type = words.substr(words.find_first_not_of(' '));
    const size_t end = eol + 1 + size_t(b.count);
    b.endsAtEndData = b.count > 0 && end <= out.size() && out.compare(end, 9, "%%EndData") == 0;
    all.push_back(b);
    at = eol;
  }
  return all;
}

class DataBrackets : public imagetest::ImageFixture {
 protected:
  void SetDsc(BOOL dsc) { pdev_->Set<BOOL>(offsetof(DocumentSettingsBlock, fDSC), dsc); }
};

TEST_F(DataBrackets, CountWhatIsWrittenInEveryProtocolAndEncoding) {
  // Rows of zeros (ASCII85 shortens each four to "z") and rows of every byte value,
  // control bytes and bytes above 0x7F among them.
  auto grey = MakeBitmap(40, 30, BMF_8BPP, [](LONG x, LONG y) { return y < 10 ? 0u : ULONG((x * 37 + y * 11) & 0xFF); });
  RECTL dst{0, 0, 40, 30};
  POINTL origin{0, 0};
  struct Case {
    BOOL protocol;
    INT32 encoding;
    const char* type;
  };
  const Case cases[] = {{0, imagetest::kNoCompression, "Binary Bytes"}, {0, kImageEncodingRunLength, "Binary Bytes"},
                        {0, kImageEncodingLzw, "Binary Bytes"},         {0, kImageEncodingFlate, "Binary Bytes"},
                        {1, imagetest::kNoCompression, "ASCII Bytes"},  {1, kImageEncodingLzw, "ASCII Bytes"},
                        {1, kImageEncodingFlate, "ASCII Bytes"},        {2, imagetest::kNoCompression, "Binary Bytes"}};
  for (BOOL dsc : {0, 1, 2}) {
    SetDsc(dsc);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "fDSC " << dsc << ", protocol " << c.protocol << ", encoding " << c.encoding);
      SetProtocol(c.protocol);
      SetEncoding(c.encoding);
      Fresh();
      ASSERT_TRUE(PsCopyBits(surface(), grey->get(), nullptr, nullptr, &dst, &origin));
      const std::string out = Take();
      const std::vector<Bracket> b = Brackets(out);
      ASSERT_NE(out.find("\nei\n"), std::string::npos) << "the image went out";
      if (dsc == 0) {
        EXPECT_TRUE(b.empty()) << "no structuring comments without DSC";
        continue;
      }
      ASSERT_EQ(b.size(), 1u) << out.substr(0, 300);
      EXPECT_TRUE(b[0].endsAtEndData) << "count " << b[0].count;
      EXPECT_EQ(b[0].type, c.type);
    }
  }

  // The mask of a one-colour image on white takes its own road.
  SetDsc(1);
  SetProtocol(0);
  SetEncoding(imagetest::kNoCompression);
  Xlate table = Xlate::Table({0xFFFFFF, 0x0000C0});
  auto eight = MakeBitmap(10, 4, BMF_8BPP, [](LONG x, LONG) { return ULONG(x > 4 ? 1 : 0); });
  RECTL trg{100, 100, 110, 104};
  Fresh();
  BitBltArgs a{eight->get(), nullptr, nullptr, table.get(), &trg, &origin, nullptr, nullptr, nullptr, 0x8888, 0};
  ASSERT_TRUE(PsDoBitBlt(surface(), &a));
  const std::string out = Take();
  const std::vector<Bracket> b = Brackets(out);
  ASSERT_EQ(b.size(), 1u) << out;
  EXPECT_TRUE(b[0].endsAtEndData) << out;
  EXPECT_EQ(b[0].type, "Binary Bytes");
  EXPECT_NE(out.find("0 imsk\n"), std::string::npos) << "the operator is inside the bracket";
}

}  // namespace
