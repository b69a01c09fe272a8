// Temporary: keeps the build linking until the pass programs land. Nothing
// here runs a pass; the fields stay as created.
#include "passes/AnalysisPasses.h"

namespace zyn {
bool AnalysisPasses::CompilePrograms(const std::string&) { return true; }
void AnalysisPasses::RunStabiliser(const AnalysisFrame&, const ffglex::FFGLScreenQuad&) { stabilisedThisFrame_ = false; }
void AnalysisPasses::RunFields(const AnalysisFrame&, const ffglex::FFGLScreenQuad&) {}
}  // namespace zyn
