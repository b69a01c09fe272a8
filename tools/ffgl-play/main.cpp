/*
 * Passes the process's arguments to RunPlayTool and returns its exit code.
 */
#include "tools/ffgl-play/PlayTool.h"

int main(int argc, char** argv) { return play::RunPlayTool(argc, argv); }
