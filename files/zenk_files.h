// Packing and unpacking files, shared by the command line and the window:
// the file layer's face, one header for its parts.
//
// An action opens its input, creates its output, and moves the data through
// one codec stream piece by piece, so that memory stays bounded whatever the
// file's size. Nothing is ever lost on the way:
//   - the output is written to a temporary file in the target's folder and
//     renamed over the target only once it is complete and on disk, so a
//     failure leaves neither a partial file nor a damaged old one;
//   - an output that is the input file itself (also through a hard or a
//     symbolic link) is refused before anything is written.
//
// Errors are FileError (and the codec's CodecError) with messages in the
// tool's own wording, without the closing period; see WithClosingPeriod.
#pragma once

#include "cancel_signal.h"
#include "file_actions.h"
#include "file_messages.h"
#include "in_flight.h"
#include "input_file.h"
#include "output_file.h"

// The suffix a packed file's name carries: the command line's default and
// the window's suggestion.
inline constexpr char kPackedSuffix[] = ".zenk";
