// shelf: preview, quarantine sweep, restore and orphans of a BBS file library.
#include "tools/shelf/commands.h"

int main(int argc, char** argv) { return shelf::runShelf(argc, argv); }
