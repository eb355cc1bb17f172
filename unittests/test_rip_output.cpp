/* A rip's output directory: files land only below it, all at once, never
   through a symlink planted inside it, never over an existing file without
   --force, with a SHA256SUMS manifest that `sha256sum -c' accepts. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/programs.h"
#include "fixtures/scratch_dir.h"
#include "rip_output.h"

namespace {

using fixture::slurp;
using fixture::tree;
using vcdrip::RipFile;
using vcdrip::RipOutput;

// Creates, writes and closes one file, stopping at the first step that fails. The reason stays in
// the local error, so a caller learns just that it failed.
bool add (RipOutput &out, const std::string &name, const std::string &bytes)
{
  std::string error;
  RipFile f = out.create (name, &error);
  return f && f.write (bytes.data (), bytes.size (), &error) && f.close (&error);
}

// The inner block ends the output's life before the directory is examined, so what is seen is the
// final state after commit and destructor.
TEST (RipOutput, WritesBelowTheDirectoryWithAManifest)
{
  fixture::ScratchDir scratch;
  const std::string dir = scratch.path ("new/ripped"); /* made with its parent */
  std::string error;
  {
    RipOutput out;
    ASSERT_TRUE (out.open (dir, false, &error)) << error;
    ASSERT_TRUE (add (out, "videocd.xml", "<videocd/>\n"));
    ASSERT_TRUE (add (out, "files/DATA/NOTES.TXT", "notes\n"));
    ASSERT_TRUE (add (out, "files/DATA/NOTES.TXT.2", "older notes\n"));
    // A name can be used once per output. The longer NOTES.TXT.2 above is a different name and is
    // accepted.
    EXPECT_FALSE (out.create ("files/DATA/NOTES.TXT", &error)) << "twice";
    // Refused are a step up, an absolute path, empty and "." components, a control character, and
    // the manifest's own name, which the commit writes itself. None of these refusals spoils the
    // commit that follows.
    for (const char *bad : { "../up", "/abs", "a//b", "a/./b", "esc\x1b", "", "SHA256SUMS" })
      EXPECT_FALSE (out.create (bad, &error)) << bad;
    ASSERT_TRUE (out.commit (&error)) << error;
  }
  // An exact listing, so a leftover temporary file or directory would fail it.
  EXPECT_EQ (tree (dir),
             (std::set<std::string> { "SHA256SUMS", "files", "files/DATA", "files/DATA/NOTES.TXT",
                                      "files/DATA/NOTES.TXT.2", "videocd.xml" }));
  EXPECT_EQ (slurp (dir + "/files/DATA/NOTES.TXT"), "notes\n");
  EXPECT_EQ (system (("cd '" + dir + "' && sha256sum --quiet -c SHA256SUMS").c_str ()), 0);
  // The two spaces before and the newline after pin the whole name, so the line for NOTES.TXT.2
  // cannot match.
  EXPECT_NE (slurp (dir + "/SHA256SUMS").find ("  files/DATA/NOTES.TXT\n"), std::string::npos);
}

TEST (RipOutput, NothingIsLeftWithoutCommit)
{
  fixture::ScratchDir scratch;
  const std::string dir = scratch.path ("out");
  // Made beforehand, so the directory is not the output's own and just its contents have to go.
  mkdir (dir.c_str (), 0777);
  std::string error;
  {
    RipOutput out;
    ASSERT_TRUE (out.open (dir, false, &error)) << error;
    ASSERT_TRUE (add (out, "files/A/B.TXT", "b"));
  }
  // The file was fully written and closed, yet leaving the block without a commit removes it
  // together with files/A.
  EXPECT_TRUE (tree (dir).empty ());
}

TEST (RipOutput, ASymlinkInsideIsNotFollowed)
{
  fixture::ScratchDir scratch;
  const std::string dir = scratch.path ("out"), outside = scratch.path ("outside");
  mkdir (dir.c_str (), 0777);
  mkdir (outside.c_str (), 0777);
  ASSERT_EQ (symlink (outside.c_str (), (dir + "/files").c_str ()), 0);
  std::string error;
  RipOutput out;
  // Opened with force, to show that force does not let a symlink pass.
  ASSERT_TRUE (out.open (dir, true, &error)) << error;
  ASSERT_TRUE (add (out, "videocd.xml", "x"));
  // Adding succeeds although "files" is a symlink in the target; the conflict comes up at commit.
  ASSERT_TRUE (add (out, "files/EVIL.TXT", "y"));
  EXPECT_FALSE (out.commit (&error));
  EXPECT_NE (error.find ("symlink"), std::string::npos) << error;
  // The output is still in scope here, so it is emptied by hand; the other tests leave that to the
  // destructor.
  out.discard ();
  EXPECT_TRUE (tree (outside).empty ());
  // What remains is the symlink itself. The harmless videocd.xml was held back too.
  EXPECT_EQ (tree (dir), std::set<std::string> { "files" }); /* nothing moved in */
}

TEST (RipOutput, AnExistingFileNeedsForce)
{
  fixture::ScratchDir scratch;
  const std::string dir = scratch.path ("out");
  mkdir (dir.c_str (), 0777);
  scratch.write ("out/videocd.xml", "mine");
  std::string error;
  {
    RipOutput out;
    ASSERT_TRUE (out.open (dir, false, &error)) << error;
    // Added before the file that conflicts, so a commit that moved files one by one would leave it
    // behind and fail the listing below.
    ASSERT_TRUE (add (out, "files/NEW.TXT", "new"));
    ASSERT_TRUE (add (out, "videocd.xml", "ripped"));
    EXPECT_FALSE (out.commit (&error));
    EXPECT_NE (error.find ("exists"), std::string::npos) << error;
  }
  EXPECT_EQ (slurp (dir + "/videocd.xml"), "mine");
  EXPECT_EQ (tree (dir), std::set<std::string> { "videocd.xml" }); /* all or nothing */
  {
    RipOutput out;
    // The same name again, now with force, replaces the old contents.
    ASSERT_TRUE (out.open (dir, true, &error)) << error;
    ASSERT_TRUE (add (out, "videocd.xml", "ripped"));
    EXPECT_TRUE (out.commit (&error)) << error;
  }
  EXPECT_EQ (slurp (dir + "/videocd.xml"), "ripped");
}

} // namespace

namespace {

TEST (RipOutput, ADirectoryMadeForARipThatFailsGoes)
{
  fixture::ScratchDir scratch;
  std::string error;
  {
    RipOutput out;
    // Neither a nor a/b exists yet, so open makes both, and both must be gone when the block ends
    // without a commit.
    ASSERT_TRUE (out.open (scratch.path ("a/b"), false, &error)) << error;
    ASSERT_TRUE (add (out, "x.txt", "x"));
  }
  EXPECT_TRUE (tree (scratch.dir ()).empty ());
  scratch.write ("file", "f");
  RipOutput out;
  EXPECT_FALSE (out.open (scratch.path ("file"), false, &error));
  EXPECT_NE (error.find ("not a directory"), std::string::npos) << error;
}

} // namespace
