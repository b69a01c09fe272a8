/*
 * Hands the command line to RunRenderTool and exits with its answer.
 */
#include "tools/ffgl-render/RenderTool.h"

int main(int argc, char** argv) { return render::RunRenderTool(argc, argv); }
