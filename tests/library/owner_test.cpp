/*
 * Checks how the current owner's id is read from the current_user table and how rows pass from the
 * anonymous owner to a signed-in one. The tests seed rows with exec, run the commands, then read
 * the tables back with query, whose text has | between columns, a newline after each row and NULL
 * for a null. Rows inserted without an owner_id count as LOCAL_ANONYMOUS, which is what makes them
 * claimable.
 */
#include "commands/user_context.hpp"
#include "commands/snippets.hpp"
#include "library/library_fixture.hpp"

namespace tessary::commands {
namespace {

using Owner = testing::LibraryTest;

TEST_F(Owner, AnonymousUntilSomeoneSignsIn) {
  EXPECT_EQ(*get_current_owner_id(), "LOCAL_ANONYMOUS");
  ASSERT_TRUE(set_current_user("user-1", "a@example.com", std::nullopt));
  EXPECT_EQ(*get_current_owner_id(), "user-1");
  EXPECT_EQ(query("SELECT user_id, email, display_name FROM current_user"), "user-1|a@example.com|NULL\n");
  ASSERT_TRUE(clear_current_user());
  // Signing out leaves a row with the anonymous id rather than an empty table, and the email goes
  // back to NULL with it.
  EXPECT_EQ(query("SELECT user_id, email, display_name FROM current_user"), "LOCAL_ANONYMOUS|NULL|NULL\n");
}

TEST_F(Owner, MissingRowOrEmptyValueMeansAnonymous) {
  // The statements run one after another on the same database, so the row stays until the last one
  // deletes it. The BLOB holds the bytes of a usable id but has the wrong storage class, and
  // counts as no user.
  for (const char* sql : {"UPDATE current_user SET user_id = NULL", "UPDATE current_user SET user_id = ''",
                          "UPDATE current_user SET user_id = CAST('user-1' AS BLOB)", "DELETE FROM current_user"}) {
    exec(sql);
    EXPECT_EQ(*get_current_owner_id(), "LOCAL_ANONYMOUS") << sql;
  }
}

// An unreadable current_user table is nobody: the lookup and the owned commands keep working on
// the anonymous owner's rows.
TEST_F(Owner, UnreadableOwnerTableMeansAnonymous) {
  for (const char* sql : {"ALTER TABLE current_user RENAME TO current_user_old", "DROP TABLE current_user_old"}) {
    exec(sql);
    EXPECT_EQ(*get_current_owner_id(), "LOCAL_ANONYMOUS") << sql;
  }
  auto created = create_snippet({"t", "c"});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(query("SELECT owner_id FROM snippets"), "LOCAL_ANONYMOUS\n");
}

TEST_F(Owner, ClaimingMovesAnonymousRowsAndDeletingRemovesThem) {
  exec(R"sql(
    INSERT INTO folders (id, name) VALUES ('folder-a', 'anon');
    INSERT INTO tags (id, name) VALUES ('tag-a', 'anon');
    INSERT INTO snippets (id, title, command, folder_id, created_at, updated_at) VALUES ('snp-a', 'a', 'a', 'folder-a', 1, 1);
    INSERT INTO snippet_tags VALUES ('snp-a', 'tag-a');
    INSERT INTO usages (id, snippet_id, action, used_at) VALUES ('usage-a', 'snp-a', 'copy', 1);
    INSERT INTO installed_packs (id, name, source, version, installed_at) VALUES ('pack-a', 'p', 's', '1.0.0', 1);
    INSERT INTO scheduled_commands (id, name, command, cron_expression, owner_id, created_at, updated_at)
      VALUES ('sched-a', 'n', 'c', '* * * * *', 'LOCAL_ANONYMOUS', 1, 1);
    INSERT INTO snippets (id, title, command, created_at, updated_at, owner_id) VALUES ('snp-u', 'u', 'u', 1, 1, 'user-2');
    INSERT INTO usages (id, snippet_id, action, used_at) VALUES ('usage-x', 'snp-u', 'copy', 1);)sql");
  // The snippet count is 1 although two rows exist, because snp-u belongs to user-2.
  auto counts = get_unclaimed_data_counts();
  EXPECT_EQ(std::tie(counts.snippets, counts.folders, counts.tags), std::make_tuple(1, 1, 1));

  ASSERT_TRUE(claim_local_data("LOCAL_ANONYMOUS"));  // changes nothing
  ASSERT_TRUE(claim_local_data("user-1"));
  counts = get_unclaimed_data_counts();
  EXPECT_EQ(std::tie(counts.snippets, counts.folders, counts.tags), std::make_tuple(0, 0, 0));
  // The pack follows the claim, while the scheduled command keeps its anonymous owner.
  EXPECT_EQ(query("SELECT owner_id FROM installed_packs UNION ALL SELECT owner_id FROM scheduled_commands"),
            "user-1\nLOCAL_ANONYMOUS\n");

  // Gives the snippet and its folder back to the anonymous owner, so that the delete has something
  // to remove.
  exec("UPDATE snippets SET owner_id = 'LOCAL_ANONYMOUS' WHERE id = 'snp-a';"
       "UPDATE folders SET owner_id = 'LOCAL_ANONYMOUS'");
  ASSERT_TRUE(delete_unclaimed_data());
  EXPECT_EQ(query("SELECT id FROM snippets"), "snp-u\n");
  EXPECT_EQ(query("SELECT id FROM usages ORDER BY id"), "usage-x\n");  // its own owner is anonymous, its snippet is not
  EXPECT_EQ(query("SELECT count(*) FROM folders"), "0\n");
}

// A claim that fails part way leaves every table as it was.
TEST_F(Owner, FailedClaimChangesNothing) {
  exec("INSERT INTO snippets (id, title, command, created_at, updated_at) VALUES ('snp-a', 'a', 'a', 1, 1);"
       "INSERT INTO tags (id, name) VALUES ('tag-a', 'anon');"
       "CREATE TRIGGER refuse_tag_claim BEFORE UPDATE OF owner_id ON tags BEGIN SELECT RAISE(ABORT, 'claim refused'); END;");
  // The trigger blocks the tags update alone. The snippet row is free to change, so finding it
  // still anonymous shows that the claim stands or falls as one unit.
  EXPECT_EQ(claim_local_data("user-1").error(), "claim refused");
  EXPECT_EQ(query("SELECT owner_id FROM snippets UNION ALL SELECT owner_id FROM tags"), "LOCAL_ANONYMOUS\nLOCAL_ANONYMOUS\n");
}

}  // namespace
}  // namespace tessary::commands
