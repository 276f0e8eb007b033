// An overlay file as the hook carries it into a job. The file is read twice: once to
// learn whether it is a whole PostScript document and which of its bytes are that
// document, once to copy those bytes into the job as ASCII85 text, which the job's
// PostScript reads back through a decode filter. The bytes reach the interpreter as
// they stand in the file, whatever they hold (binary data, 8-bit text, CR or CRLF
// line ends), and no line of the job inside them begins with "%": a reader that
// looks at every line of the job finds none of the overlay's comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace overlaydoc {

// The DOS-binary EPS header: its magic, then the PostScript section's offset and length.
constexpr size_t kDosEpsHeaderSize = 30;
constexpr unsigned char kDosEpsMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};

// The most bytes an overlay's PostScript may have: its size is kept in the job's
// settings as a 32-bit signed count (iMacroFileSize), and a larger file is not sent.
constexpr uint64_t kMaxOverlayBytes = 0x7FFFFFFF;

// Where a file's PostScript lies: the whole file, or a DOS-binary EPS's section.
// `header` holds the file's first bytes (up to kDosEpsHeaderSize). An empty answer: the
// section lies within the file and is no longer than an overlay may be; otherwise why
// not. Decided from the sizes alone, before the document is read.
std::u16string FindPostScript(const unsigned char* header, size_t headerSize, uint64_t fileSize, uint64_t* offset,
                              uint64_t* length);

// Reads a PostScript document's bytes in pieces of any size and tells whether it is a
// whole document: it begins with "%!PS", every %%BeginDocument has its %%EndDocument and
// none closes nothing, the data of every %%BeginData and %%BeginBinary ends inside the
// file (a reader skips it unread, as this one does), and the last line is "%%EOF"
// outside every embedded document. NULs, Ctrl-Z and Ctrl-D after that line are padding:
// they are not carried. Ctrl-D before "%!PS" (the end-of-job byte that files made for
// a printer port often begin with) is not carried either.
class DocumentScanner {
 public:
  void Feed(const unsigned char* bytes, size_t n);
  // After the last piece: empty when the document is whole, otherwise why it is not.
  std::u16string Finish();
  // Whether the bytes fed so far already show that the file is no PostScript document
  // (its start is not "%!PS"): a reader stops there, and Finish says why.
  bool Refused() const;
  // The document's bytes lie from first() up to carried(): the leading Ctrl-Ds and the
  // padding after its end left out.
  uint64_t first() const { return first_; }
  uint64_t carried() const { return carried_; }

 private:
  void EndLine();
  void StartSkipping(const std::string& line);

  uint64_t at_ = 0;        // bytes read
  uint64_t first_ = 0;     // the leading Ctrl-Ds
  uint64_t carried_ = 0;   // one past the last byte that is not padding
  std::string head_;       // the first bytes of the document
  std::string line_;       // the start of the current line
  bool pendingCr_ = false;  // a CR ended the line; an LF after it belongs to it
  uint64_t skipBytes_ = 0;  // counted data still to skip
  uint64_t skipLines_ = 0;  // counted lines still to skip
  int depth_ = 0;
  bool strayEnd_ = false;
  bool lastIsEof_ = false;
};

// ASCII85 text in lines of at most 64 characters; a line that would begin with "%"
// begins with a space instead (the decoder skips white space). The text ends with "~>"
// and a line end.
class Ascii85Writer {
 public:
  explicit Ascii85Writer(std::string* out) : out_(out) {}
  void Write(const unsigned char* bytes, size_t n);
  void Finish();

 private:
  void Put(char c);
  void Group(size_t n);

  std::string* out_;
  unsigned char group_[4] = {};
  size_t filled_ = 0;
  size_t column_ = 0;
};

}  // namespace overlaydoc
