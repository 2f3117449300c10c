// The agent's side of the compact ring records: exact round trips, nothing left
// over from the record before, and hostile records rejected without reading
// past their end.
#include "ebpf-agent/pipeline/compact_record.hpp"
#include "ebpf-agent/pipeline/record_expander.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// strnlen stops at the field's width, so a field filled to its last byte without a NUL is still
// read within bounds. The argument must be an array: sizeof of a pointer would give the pointer's
// own size.
#define FIELD_TEXT(field) std::string(field, strnlen(field, sizeof(field)))

// An event with every carried field set; texts of several lengths, one full to its width.
std::unique_ptr<ebpf_event> full_event() {
  auto e = std::make_unique<ebpf_event>();
  // The tests compare whole events with memcmp, so padding and the unused tail of each text have
  // to be zero too, not just the fields set below.
  std::memset(e.get(), 0, sizeof *e);
  e->type = SETFILEATTR;
  std::strcpy(e->status, "failed");
  std::strcpy(e->event_name, EVENT_SETFILEATTR);
  e->atime = {1, 2};
  e->ctime = {5, 6};
  e->old_user = 7;
  e->group = 10;
  e->timestamp = 11;
  e->uid = 12;
  e->have_pipe = 1;
  e->pid = 14;
  std::strcpy(e->comm, "comm");
  e->sid = 18;
  std::strcpy(e->pcomm, "pcomm");
  e->root_pns = 20;
  e->ret = -28;
  e->minor = 22;
  e->process_info.exit_code = 23;
  e->process_info.time_ns = 24;
  e->process_info.have_bprm = 1;
  e->finfo.inode = 25;
  e->net_info = {26, 27, 28, 29, 6, 1, 0, 0};
  std::strcpy(e->exe, "exe");
  std::strcpy(e->pipe_name, "/tmp/fifo");
  std::strcpy(e->nodename, "host");
  std::strcpy(e->process_info.bprm_file, "true");
  std::strcpy(e->process_info.filename, "/bin/true");
  std::memset(e->process_info.argv, 'a', sizeof e->process_info.argv);  // full, no NUL
  std::strcpy(e->process_info.envp, "A=1 B=2");
  std::strcpy(e->finfo.filename, "/a/b");
  std::strcpy(e->finfo.name, "chown");
  std::strcpy(e->finfo.value, "rwxr-xr-x");
  std::strcpy(e->finfo.old_value, "rw-r--r--");
  return e;
}

// Builds one entry by hand: the head with field and length, then the bytes. The length is written
// as given and not checked against the bytes, which lets a case claim 100 bytes and carry only the
// five of "short".
std::vector<char> text_entry(uint16_t field, uint16_t length, const std::string& bytes) {
  const vardex_text_head head{field, length};
  const auto* head_bytes = reinterpret_cast<const char*>(&head);
  std::vector<char> entry(head_bytes, head_bytes + sizeof head);
  for (char c : bytes) entry.push_back(c);
  return entry;
}

// The left side is taken by value, so appending works on a copy and the same head can start many
// records. Chained calls add their entries from left to right.
std::vector<char> operator+(std::vector<char> a, const std::vector<char>& b) {
  for (char c : b) a.push_back(c);
  return a;
}

// memcmp also covers the fields full_event leaves at zero and the argv that has no NUL, so a field
// that is dropped, moved or cut on either side of the round trip fails here.
TEST(RecordExpander, FullRecordComesBackExactly) {
  const auto event = full_event();
  const std::vector<char> record = vardex::agent::pipeline::compact_record(*event);
  EXPECT_LT(record.size(), sizeof(ebpf_event));
  vardex::agent::pipeline::record_expander expander;
  const ebpf_event* back = expander.expand(record.data(), record.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, event.get(), sizeof(ebpf_event)), 0);
}

// The order matters: the full record goes through the same expander first, so any text or number
// that stayed in the expander would show up in the memcmp of the small event.
TEST(RecordExpander, SmallRecordAfterAFullOneKeepsNothingOfIt) {
  vardex::agent::pipeline::record_expander expander;
  const std::vector<char> full = vardex::agent::pipeline::compact_record(*full_event());
  ASSERT_NE(expander.expand(full.data(), full.size()), nullptr);
  auto small = std::make_unique<ebpf_event>();
  std::memset(small.get(), 0, sizeof *small);
  small->type = CONNECTNET;
  std::strcpy(small->event_name, EVENT_CONNECT_NET);
  small->pid = 99;
  const std::vector<char> record = vardex::agent::pipeline::compact_record(*small);
  // An empty text costs no entry, so this record is its head alone. event_name is set and adds
  // nothing to the size, yet the comparison below still expects it back.
  EXPECT_EQ(record.size(), static_cast<size_t>(VARDEX_RECORD_HEAD_SIZE));
  const ebpf_event* back = expander.expand(record.data(), record.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, small.get(), sizeof(ebpf_event)), 0);
}

// `word` and its NUL over and over, filling a list field to its last byte, which is a NUL.
std::string full_list_of(const std::string& word) {
  // The loop overshoots and resize cuts the list to the field's width. That cut can fall inside a
  // word, so the last byte is then set to NUL. With "ab" each turn adds three bytes: a, b and the
  // NUL.
  std::string raw;
  while (raw.size() < MAX_TEXT_SIZE) raw += word + '\0';
  raw.resize(MAX_TEXT_SIZE);
  raw.back() = '\0';
  return raw;
}

// The same list as the line shows it.
std::string full_list_text(const std::string& word) {
  std::string text = full_list_of(word);
  for (char& c : text)
    if (c == '\0') c = ' ';
  // The closing NUL has just become a space as well. It ends the list and separates nothing, so it
  // goes, leaving MAX_TEXT_SIZE - 1 characters.
  text.pop_back();
  return text;
}

// An exec's lists arrive as the program's strings, each with its NUL.
TEST(RecordExpander, ProgramListsBecomeSpaceJoinedText) {
  // The short lists are given with a length because a plain literal would end at its first NUL. A
  // NUL that closes the list is dropped and the others turn into spaces: x, NUL, NUL, y, NUL
  // becomes "x  y", where the empty string shows as two spaces in a row. "ls", NUL, "-" has no
  // closing NUL, so nothing is dropped and it reads "ls -".
  const struct {
    const char* what;
    std::string raw;
    std::string text;
  } cases[] = {
      {"strings", std::string("ls\0-l\0/tmp\0", 10), "ls -l /tmp"},
      {"an empty string", std::string("x\0\0y\0", 5), "x  y"},
      {"cut inside the last string", std::string("ls\0-", 4), "ls -"},
      {"only the empty argument", std::string("\0", 1), ""},
      {"a full field of short strings", full_list_of("ab"), full_list_text("ab")},
      {"a full field cut inside its last string", full_list_of("ab").substr(0, MAX_TEXT_SIZE - 1) + "c",
       full_list_text("ab") + "c"},
  };
  auto e = std::make_unique<ebpf_event>();
  std::memset(e.get(), 0, sizeof *e);
  e->type = EXECCMD;
  // The event has no texts, so the cases can append their own argv and envp entries to this
  // record, with the NULs still in them.
  const std::vector<char> head = vardex::agent::pipeline::compact_record(*e);
  vardex::agent::pipeline::record_expander expander;
  for (const auto& c : cases) {
    const auto length = static_cast<uint16_t>(c.raw.size());
    const std::vector<char> record =
        head + text_entry(VARDEX_TEXT_ARGV, length, c.raw) + text_entry(VARDEX_TEXT_ENVP, length, c.raw);
    const ebpf_event* back = expander.expand(record.data(), record.size());
    ASSERT_NE(back, nullptr) << c.what;
    // The last case fills the field with text and leaves no room for a NUL, so the read depends on
    // FIELD_TEXT's bound.
    EXPECT_EQ(FIELD_TEXT(back->process_info.argv), c.text) << c.what;
    EXPECT_EQ(FIELD_TEXT(back->process_info.envp), c.text) << c.what;
  }
}

// An IPv6 connect carries its addresses in an entry of its own; the IPv4 connect after it
// travels as before, without that entry, and reads none of them.
TEST(RecordExpander, Ipv6AddressesTravelOnlyWithTheirRecord) {
  auto v6 = std::make_unique<ebpf_event>();
  std::memset(v6.get(), 0, sizeof *v6);
  v6->type = CONNECTNET;
  std::strcpy(v6->event_name, EVENT_CONNECT_NET);
  // The first two values, which hold the addresses in the IPv4 event below, stay 0, and the
  // seventh is 1 instead of 0.
  v6->net_info = {0, 0, 40000, 443, 6, 1, 1, 0};
  // All 32 bytes differ: src runs from 0x00 to 0x0F and dst from 0xF0 to 0xFF. Swapped or shifted
  // addresses therefore cannot compare equal.
  for (int i = 0; i < 16; ++i) {
    v6->net6.src[i] = static_cast<uint8_t>(i);
    v6->net6.dst[i] = static_cast<uint8_t>(0xF0 + i);
  }
  auto v4 = std::make_unique<ebpf_event>();
  std::memset(v4.get(), 0, sizeof *v4);
  v4->type = CONNECTNET;
  std::strcpy(v4->event_name, EVENT_CONNECT_NET);
  v4->net_info = {0x0100007F, 0x0100007F, 40001, 80, 6, 0, 0, 0};

  const std::vector<char> v6_record = vardex::agent::pipeline::compact_record(*v6);
  const std::vector<char> v4_record = vardex::agent::pipeline::compact_record(*v4);
  EXPECT_EQ(v4_record.size(), static_cast<size_t>(VARDEX_RECORD_HEAD_SIZE));
  EXPECT_EQ(v6_record.size(), v4_record.size() + sizeof(vardex_text_head) + sizeof(vardex_net6));
  vardex::agent::pipeline::record_expander expander;
  const ebpf_event* back = expander.expand(v6_record.data(), v6_record.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, v6.get(), sizeof(ebpf_event)), 0);
  // The IPv4 record comes second through the same expander, so IPv6 bytes kept from the first
  // would break the comparison with an event whose net6 is zero.
  back = expander.expand(v4_record.data(), v4_record.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, v4.get(), sizeof(ebpf_event)), 0);
}

// Each case runs three records through one expander: a full event, the case itself, then a bare
// head. The last one shows whether the case, even if refused halfway through its entries, left
// anything for the next record.
TEST(RecordExpander, HostileRecordsAreRejectedAndLeaveNothingBehind) {
  const std::vector<char> head = [] {
    auto e = std::make_unique<ebpf_event>();
    std::memset(e.get(), 0, sizeof *e);
    e->type = DELFILE;
    return vardex::agent::pipeline::compact_record(*e);
  }();
  const std::string width_of_name(MAX_STRING_SIZE, 'n');
  // Several cases sit one step past a limit: 33 bytes against the 32 of two IPv6 addresses, or
  // MAX_FILENAME_SIZE + 1 against the field's width. Others promise more than they carry, such as
  // length 100 with five bytes present. A text of exactly the field's width is accepted, because a
  // full field needs no NUL, and so is one of length 0.
  const struct {
    const char* what;
    std::vector<char> record;
    bool accepted;
  } cases[] = {
      {"head cut short", std::vector<char>(head.begin(), head.end() - 1), false},
      {"entry head cut short", head + std::vector<char>{7, 0}, false},
      {"unknown field", head + text_entry(VARDEX_RECORD_ENTRY_COUNT, 1, "x"), false},
      {"IPv6 addresses longer than theirs", head + text_entry(VARDEX_ENTRY_NET6, 33, std::string(33, 'a')), false},
      {"huge field id", head + text_entry(0xFFFF, 1, "x"), false},
      {"longer than its field", head + text_entry(2, MAX_FILENAME_SIZE + 1, std::string(MAX_FILENAME_SIZE + 1, 'h')), false},
      {"longer than the record", head + text_entry(7, 100, "short"), false},
      {"length at its limit", head + text_entry(7, 0xFFFF, "x"), false},
      {"second entry bad after a good one", head + text_entry(7, 3, "abc") + text_entry(VARDEX_RECORD_ENTRY_COUNT, 0, ""), false},
      {"full-width text", head + text_entry(8, MAX_STRING_SIZE, width_of_name), true},
      {"empty text", head + text_entry(7, 0, ""), true},
      {"field named twice keeps the last", head + text_entry(7, 5, "first") + text_entry(7, 2, "2d"), true},
  };
  vardex::agent::pipeline::record_expander expander;
  for (const auto& c : cases) {
    // Expanded again before every case, so there are always old texts and numbers that could leak.
    const std::vector<char> full = vardex::agent::pipeline::compact_record(*full_event());
    ASSERT_NE(expander.expand(full.data(), full.size()), nullptr) << c.what;
    // An exact-size copy, so a read past the end is a sanitizer finding.
    const auto bytes = std::make_unique<char[]>(c.record.size());
    std::memcpy(bytes.get(), c.record.data(), c.record.size());
    const ebpf_event* back = expander.expand(bytes.get(), c.record.size());
    ASSERT_EQ(back != nullptr, c.accepted) << c.what;
    // argv and pid could only come from the full event, while finfo.filename could also come from
    // the case's own entry for field 7.
    const ebpf_event* after = expander.expand(head.data(), head.size());
    ASSERT_NE(after, nullptr) << c.what;
    EXPECT_EQ(FIELD_TEXT(after->process_info.argv), "") << c.what;
    EXPECT_EQ(FIELD_TEXT(after->finfo.filename), "") << c.what;
    EXPECT_EQ(FIELD_TEXT(after->finfo.name), "") << c.what;
    EXPECT_EQ(after->pid, 0u) << c.what;
  }
  // Declared outside the block so that it is read after the record's vector is gone: the expanded
  // event must not point into the record. The bytes are compared raw because "2d" has to replace
  // "first" entirely, with zeros after it; text read up to the first NUL would hide leftovers
  // behind that NUL.
  const ebpf_event* twice = nullptr;
  {
    const std::vector<char> record = head + text_entry(7, 5, "first") + text_entry(7, 2, "2d");
    twice = expander.expand(record.data(), record.size());
  }
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(std::string(twice->finfo.filename, 5), std::string("2d\0\0\0", 5));
  // A null record is refused even though the size claims a whole head.
  EXPECT_EQ(expander.expand(nullptr, head.size()), nullptr);
}

}  // namespace
