// A batch: many pictures framed with the same options into one folder
// (--out-dir), side by side on the processors the process may use.
#pragma once

#include <string>
#include <vector>

struct RunSettings;

// Frames every input of the batch the settings describe (the bare names and
// the --files-from list, cut to the --shard) into the --out-dir folder, each
// exactly as a run of `quorvel INPUT OUTPUT OPTIONS` would. Shows the
// progress, one line per picture or a counting line on a terminal, and a
// summary. Returns the exit code: 0 when every picture was written or left
// unchanged, 1 when any failed, 2 for a usage error (nothing written). An
// interrupt (SIGINT) starts no further picture, lets those under way finish,
// shows the summary and ends the process by the signal.
int run_batch(RunSettings &settings);

// The row pipeline (PIPELINE_* of driver/stream.h) for the picture this
// thread frames in a batch; -1 outside a batch, where a run makes its own
// choice.
int batch_pipeline();

// The pieces of a batch that decide before anything runs; declared for the
// tests.

// One picture of a batch: what is read and what is written.
struct BatchItem {
    std::string input;
    std::string output;
};

// Where each input's picture goes: `folder`/<the input's last part> or, with
// `keep_folders`, `folder`/<the input's path>, its extension replaced by
// `format` when that is not empty. A path is taken as written, "." parts and
// "x/.." pairs dropped, an absolute one below `folder` without its leading
// "/". Fails with `error` set (and items unset) for an input a path that stays
// above the current folder ("../x.jpg") with `keep_folders`, and when two
// inputs would write the same output.
bool plan_outputs(const std::vector<std::string> &inputs, const std::string &folder,
                  const std::string &format, bool keep_folders, std::vector<BatchItem> &items,
                  std::string &error);

// The inputs of --shard=K/N: sorted by name (byte by byte), every one whose
// position counted from 0 is K - 1 modulo N. shards 0 keeps them all, as given.
std::vector<std::string> shard_of(std::vector<std::string> inputs, int shard, int shards);

// The names of a list as --files-from reads it: one per line, or each ended
// by a NUL byte with `nul_ended`; empty names are left out, a last name
// without its end is kept.
std::vector<std::string> split_names(const std::string &list, bool nul_ended);
