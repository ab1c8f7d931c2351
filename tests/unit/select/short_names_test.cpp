// Short-name conversion of the stored paths of an archive catalogue.
#include "select/short_names.h"

#include <string>
#include <vector>

#include "memory/record_db_ext.h"
#include "patterns_fixture.h"

namespace {

using ShortNamesTest = SelectionTest;

// Conversion moves text between these attributes: the short form replaces the path in 257, the
// former path goes to 261, and 258 is removed from entries that have a path.
constexpr int kAttrPath = 257;
constexpr int kAttrShortName = 258;
constexpr int kAttrLongPath = 261;

// One catalogue entry before and after conversion. Without a path, `converted` is not looked at,
// because the entry must stay as it was.
struct Entry {
    const char* path;   // nullptr: an entry without a stored path
    const char* known;  // the short name the file system gave, or nullptr
    const char* converted;
};

// A catalogue root with "ABL" and one block per list of entries, each block
// with its "BIN" child first as the archive reader builds it.
class Catalogue {
  public:
    // Builds root, "ABL", blocks and entries from the top down, as each node needs its parent. The
    // length 4 counts the terminating zero of the three-letter keys.
    explicit Catalogue(const std::vector<std::vector<Entry>>& blocks) : root_(dbex_new_temp(0)) {
        dbnode list = 0;
        db_add(root_, 0, "ABL", 4, &list);
        for (size_t b = 0; b < blocks.size(); ++b) {
            dbnode block = 0;
            db_add(list, static_cast<uint32_t>(b), nullptr, 0, &block);
            db_add(block, 0, "BIN", 4, nullptr);
            std::vector<dbnode> nodes;
            for (size_t e = 0; e < blocks[b].size(); ++e) {
                dbnode entry = 0;
                db_add(block, static_cast<uint32_t>(e), nullptr, 0, &entry);
                // The attribute is left off altogether for a null path, so conversion meets an
                // entry that lacks it and not one with an empty text.
                if (blocks[b][e].path != nullptr)
                    db_set_attr(entry, kAttrPath, blocks[b][e].path, -1);
                if (blocks[b][e].known != nullptr)
                    db_set_attr(entry, kAttrShortName, blocks[b][e].known, -1);
                // The handles are kept so that the check reads these very nodes and needs no
                // lookup. They are of use only while the catalogue exists.
                nodes.push_back(entry);
            }
            entries_.push_back(nodes);
        }
    }
    ~Catalogue() { db_delete(root_); }
    dbnode root() const { return root_; }
    dbnode entry(size_t block, size_t index) const { return entries_[block][index]; }

  private:
    dbnode root_;
    std::vector<std::vector<dbnode>> entries_;
};

void convert_and_check(const std::vector<std::vector<Entry>>& blocks) {
    Catalogue catalogue(blocks);
    // One call converts all blocks, because names must be unique across the whole catalogue and
    // not only within a block.
    shortname_convert_list(catalogue.root());
    for (size_t b = 0; b < blocks.size(); ++b) {
        for (size_t e = 0; e < blocks[b].size(); ++e) {
            const Entry& expected = blocks[b][e];
            const dbnode entry = catalogue.entry(b, e);
            // An entry without a path is passed over: it gains neither path attribute and keeps
            // its known short name.
            if (expected.path == nullptr) {
                EXPECT_FALSE(dbex_has_attr(entry, kAttrPath));
                EXPECT_FALSE(dbex_has_attr(entry, kAttrLongPath));
                EXPECT_STREQ(dbex_attr_string(entry, kAttrShortName), expected.known);
                continue;
            }
            EXPECT_STREQ(dbex_attr_string(entry, kAttrPath), expected.converted) << expected.path;
            EXPECT_STREQ(dbex_attr_string(entry, kAttrLongPath), expected.path);
            EXPECT_FALSE(dbex_has_attr(entry, kAttrShortName)) << expected.path;
        }
    }
}

TEST_F(ShortNamesTest, NamesInOneDirectoryGetUniqueShortNames) {
    switch_settings().long_names = 3;
    // The base is cut to eight characters, giving LONG_NAM; later clashes keep six and add a
    // number, giving LONG_N~2, then ~3 in the second block. LONGNA~1.TXT is taken over as known.
    // The repeated path gets its earlier LONG_NAM.TXT again, in spite of the known LONG_N~9.TXT.
    convert_and_check({
        {{"Long Name One.txt", nullptr, "LONG_NAM.TXT"},
         {"Long Name Two.txt", nullptr, "LONG_N~2.TXT"}},
        {{"Long Name Six.txt", nullptr, "LONG_N~3.TXT"},
         {"README.TXT", nullptr, "README.TXT"},
         {"Long Name Ten.txt", "LONGNA~1.TXT", "LONGNA~1.TXT"},
         {"readme.txt", nullptr, "README~2.TXT"},
         {"Another File.txt", "another.txt", "ANOTHER_.TXT"},
         {"Long Name One.txt", "LONG_N~9.TXT", "LONG_NAM.TXT"},
         {nullptr, "KEPT.TXT", nullptr}},
    });
}

TEST_F(ShortNamesTest, EveryDirectoryHasItsOwnNames) {
    switch_settings().long_names = 3;
    // Each part of a path is converted within its parent, so LONG_NAM.TXT can occur once in every
    // directory. "My Documents Old" clashes with MY_DOCUM and becomes MY_DOC~2. The entry for "My
    // Documents" keeps the name already used in the paths below it, not its known one. A leading
    // slash is dropped and a trailing one stays.
    convert_and_check({{
        {"My Documents/Report 2024.txt", nullptr, "MY_DOCUM/REPORT_2.TXT"},
        {"My Documents/Notes.txt", nullptr, "MY_DOCUM/NOTES.TXT"},
        {"My Documents Old/Long Name One.txt", nullptr, "MY_DOC~2/LONG_NAM.TXT"},
        {"My Documents/Long Name Two.txt", nullptr, "MY_DOCUM/LONG_NAM.TXT"},
        {"My Documents/Long Name One.txt", nullptr, "MY_DOCUM/LONG_N~2.TXT"},
        {"My Documents", "MYDOCU~1", "MY_DOCUM"},
        {"/abs/Long Name One.txt", nullptr, "ABS/LONG_NAM.TXT"},
        {"tree/", nullptr, "TREE/"},
    }});
}

TEST_F(ShortNamesTest, StrictNamesReplaceInternationalBytes) {
    struct Case {
        int long_names;
        const char* path;
        const char* converted;
    };
    // The accented letter is two bytes in UTF-8, and with setting 4 each becomes an underscore:
    // "Caf" plus two bytes gives CAF__. Setting 3 leaves both bytes unchanged while the plain
    // letters turn to capitals.
    const Case cases[] = {
        {3, "Caf\xC3\xA9.txt", "CAF\xC3\xA9.TXT"},
        {4, "Caf\xC3\xA9.txt", "CAF__.TXT"},
        {3, "\xC3\x89T\xC3\x89.TXT", "\xC3\x89T\xC3\x89.TXT"},
        {4, "\xC3\x89T\xC3\x89.TXT", "__T__.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.long_names);
        switch_settings().long_names = c.long_names;
        // Every case gets a new catalogue, so an earlier name can't force a numbered one.
        convert_and_check({{{c.path, nullptr, c.converted}}});
    }
}

}  // namespace
