#pragma once

#include <string>

// Opens a file for reading only when it is a regular file. A FIFO, a device or a directory is
// refused at once: the open never waits for a writer, and the type is checked on the descriptor
// that was opened, so nothing can be swapped in between. Returns the descriptor (blocking reads
// again), or -1 with the reason in plain English ("not a regular file", or the system's text).
int openRegularFile(const std::string& path, std::string& reason);

// The whole content of a regular file; false with the reason when it cannot be opened or read.
bool readRegularFile(const std::string& path, std::string& text, std::string& reason);
