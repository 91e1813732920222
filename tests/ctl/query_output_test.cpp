// The query commands' records as text, JSON and CSV: one record of every kind of cell.
#include "ctl/query_output.h"

#include <gtest/gtest.h>

namespace nodulex::ctl {
namespace {

constexpr history::Seconds kMay1 = 1714550400;  // 2024-05-01T08:00:00Z

Table OneOfEach() {
    return {{"name", "mac", "none", "seen", "count", "gone", "answers"},
            {{Cell::Text("=1+2"), Cell::Mac("001b-21aa-010b"), Cell::Text(""), Cell::Time(kMay1),
              Cell::Number(-3), Cell::Flag(true),
              Cell::Answers({{"001b-21aa-010b", "Intel, Corp."}, {"0200-5e10-000a", ""}})},
             {Cell::Text("pc\x1b[2J\nx"), Cell::Mac(""), Cell::Text(""), Cell::Time(0),
              Cell::Number(0), Cell::Flag(false), Cell::Answers({})}}};
}

TEST(QueryOutput, TextKeepsTheReportsMacsAndShowsControlsAsQuestionMarks) {
    EXPECT_EQ(WriteTable(OneOfEach(), QueryFormat::kText),
              "NAME      MAC             NONE  SEEN                  COUNT  GONE  ANSWERS\n"
              "=1+2      001b-21aa-010b        2024-05-01T08:00:00Z  -3     yes   "
              "001b-21aa-010b Intel, Corp.|0200-5e10-000a\n"
              "pc?[2J?x                                              0      no\n");
}

TEST(QueryOutput, JsonSpellsMacsWithColonsAndWritesNullForWhatIsAbsent) {
    EXPECT_EQ(WriteTable(OneOfEach(), QueryFormat::kJson),
              "[\n"
              "  {\"name\": \"=1+2\", \"mac\": \"00:1b:21:aa:01:0b\", \"none\": null, \"seen\": "
              "\"2024-05-01T08:00:00Z\", \"count\": -3, \"gone\": true, \"answers\": [{\"mac\": "
              "\"00:1b:21:aa:01:0b\", \"vendor\": \"Intel, Corp.\"}, {\"mac\": "
              "\"02:00:5e:10:00:0a\", \"vendor\": null}]},\n"
              "  {\"name\": \"pc\\u001b[2J\\nx\", \"mac\": null, \"none\": null, \"seen\": null, "
              "\"count\": 0, \"gone\": false, \"answers\": null}\n"
              "]\n");
}

// A stream a log shipper reads line by line: the array's objects as they are, one a line, and
// nothing for no records.
TEST(QueryOutput, NdjsonIsTheJsonArraysObjectsOneALineWithAnOptionalType) {
    const std::string array = WriteTable(OneOfEach(), QueryFormat::kJson);
    std::string objects;
    for (std::size_t at = 0; (at = array.find("\n  {", at)) != std::string::npos;) {
        const std::size_t end = array.find('\n', at + 1);
        std::string line = array.substr(at + 3, end - at - 3);
        if (line.back() == ',') {
            line.pop_back();
        }
        objects += line + "\n";
        at = end;
    }
    EXPECT_EQ(WriteTable(OneOfEach(), QueryFormat::kNdjson), objects);
    const std::string typed = WriteNdjson(OneOfEach(), "change");
    EXPECT_EQ(typed.substr(0, typed.find('\n') + 1),
              "{\"type\": \"change\", " + objects.substr(1, objects.find('\n')));
    EXPECT_EQ(WriteTable(Table{{"name"}, {}}, QueryFormat::kNdjson), "");
}

TEST(QueryOutput, CsvGuardsFormulasAndSpellsMacsWithColons) {
    EXPECT_EQ(WriteTable(OneOfEach(), QueryFormat::kCsv),
              "name,mac,none,seen,count,gone,answers\r\n"
              "'=1+2,00:1b:21:aa:01:0b,,2024-05-01T08:00:00Z,-3,true,"
              "\"00:1b:21:aa:01:0b Intel, Corp.|02:00:5e:10:00:0a\"\r\n"
              "pc?[2J?x,,,,0,false,\r\n");
}

}  // namespace
}  // namespace nodulex::ctl
