/* Reading a packed image back: the listing and the verification. */
#pragma once

#include <ostream>
#include <string>

/// Prints the image description record, the attributes, the header and the
/// records. Returns the exit status.
int list_image(const std::string &path, std::ostream &out);

/// Checks the structure and every digest; one line on `err` per problem.
/// Returns the exit status: 0 when the image is sound.
int verify_image(const std::string &path, std::ostream &out, std::ostream &err);
