// meshwright started ahead of its skeleton and the export script's check of the 3DM file run
// beside meshwright's own reading back: with a stand-in meshwright beside a copy of the script,
// each way the file can go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "exporter_test_support.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes the stand-in meshwright (a shell script given the body after its arguments are read)
// and the driver that calls the script's runner with a check recording what it saw.
struct Runner {
  testing::ScratchFolder scratch;
  fs::path folder = scratch.path();

  explicit Runner(const std::string& meshwright_body) {
    const fs::path script =
        fs::read_symlink("/proc/self/exe").parent_path() / "helpers" / "export_files.py";
    fs::copy_file(script, folder / "export_files.py");
    scratch.write("meshwright",
                  "#!/bin/sh\n"
                  "# --tell-written --skeleton-after-go --assemble table skeleton appearance "
                  "output\n"
                  "[ \"$1 $2 $3\" = '--tell-written --skeleton-after-go --assemble' ] || exit 9\n"
                  "read go; [ \"$go\" = go ] || { echo 'Mesh assembly skeleton was not given' >&2; "
                  "exit 1; }\n"
                  "out=\"$7\"; tmp=\"$(dirname \"$out\")/.assembled.3dm.tmp-1\"\n" +
                      meshwright_body);
    fs::permissions(folder / "meshwright", fs::perms::owner_all);
    scratch.write("driver.py",
                  "import sys\n"
                  "sys.path.insert(0, sys.argv[1])\n"
                  "import export_files as ef\n"
                  "folder = sys.argv[1]\n"
                  "seen = []\n"
                  "def check(path):\n"
                  "    seen.append(path)\n"
                  "    with open(path) as f:\n"
                  "        text = f.read()\n"
                  "    if text != 'good':\n"
                  "        raise ef.Refused('the check found ' + text)\n"
                  "out = folder + '/assembled.3dm'\n"
                  "arguments = ['--assemble', 't', 's', 'a', out]\n"
                  "try:\n"
                  "    process = ef.start_meshwright(arguments)\n"
                  "    if len(sys.argv) > 2:\n"
                  "        ef.stop_meshwright(process)\n"
                  "        print('stopped', process.returncode)\n"
                  "        sys.exit(0)\n"
                  "    summary, checked, failure = ef.run_meshwright_checked(\n"
                  "        process, arguments, folder, check)\n"
                  "    print(summary, checked, repr(failure), [p.split('/')[-1] for p in seen])\n"
                  "except ef.Refused as error:\n"
                  "    print('refused:', error)\n");
  }

  // `stop`: the started writer is ended instead of told to go.
  std::string run(bool stop = false) {
    const std::string command = "/usr/bin/python3 " + (folder / "driver.py").string() + " " +
                                folder.string() + (stop ? " stop" : "") + " > " +
                                (folder / "result.txt").string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_text(folder / "result.txt");
  }
};

TEST(ThreeDmWriterCheck, TheWrittenFileIsCheckedBesideTheWriterAndCountsOnceItIsTheOutput) {
  Runner r(
      "printf good > \"$tmp\"\n"
      "printf 'written\\t.assembled.3dm.tmp-1\\n'\n"
      "sleep 0.2\n"
      "mv \"$tmp\" \"$out\"\n"
      "echo '{\"mode\": \"assemble\"}'\n");
  EXPECT_EQ(r.run(), "{'mode': 'assemble'} True None ['.assembled.3dm.tmp-1']\n");
}

TEST(ThreeDmWriterCheck, ACheckFailingOnTheCommittedFileIsHandedBack) {
  Runner r(
      "printf bad > \"$tmp\"\n"
      "printf 'written\\t.assembled.3dm.tmp-1\\n'\n"
      "sleep 0.2\n"
      "mv \"$tmp\" \"$out\"\n"
      "echo '{\"mode\": \"assemble\"}'\n");
  EXPECT_EQ(r.run(),
            "{'mode': 'assemble'} True Refused('the check found bad') ['.assembled.3dm.tmp-1']\n");
}

TEST(ThreeDmWriterCheck, TheWritersOwnFailureComesFirst) {
  Runner r(
      "printf bad > \"$tmp\"\n"
      "printf 'written\\t.assembled.3dm.tmp-1\\n'\n"
      "sleep 0.2\n"
      "rm \"$tmp\"\n"
      "echo 'Official mesh readback failed' >&2\n"
      "exit 1\n");
  EXPECT_EQ(r.run(), "refused: meshwright failed (1): Official mesh readback failed\n");
}

TEST(ThreeDmWriterCheck, AnOutputThatIsNotTheCheckedFileIsLeftToBeCheckedAfter) {
  // The output is written anew after the check: what was checked is not what is there.
  Runner r(
      "printf bad > \"$tmp\"\n"
      "printf 'written\\t.assembled.3dm.tmp-1\\n'\n"
      "sleep 0.2\n"
      "rm \"$tmp\"\n"
      "printf good > \"$out\"\n"
      "echo '{\"mode\": \"assemble\"}'\n");
  EXPECT_EQ(r.run(), "{'mode': 'assemble'} False None ['.assembled.3dm.tmp-1']\n");
}

TEST(ThreeDmWriterCheck, AFileRenamedBeforeItCouldBeReadIsLeftToBeCheckedAfter) {
  // Committed at once: the check meets no file, which is no failure of the file.
  Runner r(
      "printf good > \"$tmp\"\n"
      "mv \"$tmp\" \"$out\"\n"
      "printf 'written\\t.assembled.3dm.tmp-1\\n'\n"
      "echo '{\"mode\": \"assemble\"}'\n");
  EXPECT_EQ(r.run(), "{'mode': 'assemble'} False None []\n");
}

TEST(ThreeDmWriterCheck, AWriterNeverToldToGoEndsWithoutWriting) {
  Runner r(
      "printf good > \"$out\"\n"
      "echo '{\"mode\": \"assemble\"}'\n");
  EXPECT_EQ(r.run(true), "stopped 1\n");
  EXPECT_FALSE(fs::exists(r.folder / "assembled.3dm"));
}

TEST(ThreeDmWriterCheck, AWriterThatWritesNothingIsRunAsBefore) {
  Runner r(
      "echo '{\"mode\": \"assemble\", \"note\": 1}'\n");
  EXPECT_EQ(r.run(), "{'mode': 'assemble', 'note': 1} False None []\n");
}

}  // namespace
}  // namespace ov::exporter
