// Job framing: the job-event lists of the model played by job and page control.
#include <string>

#include "JobTestSupport.h"

using coretest::JobTest;
using coretest::SetSetting;

TEST_F(JobTest, Smoke) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"Smoke (test)"), 3));
  Page(pdev);
  Page(pdev);
  ASSERT_TRUE(PsEndDoc(Surface(), 0));
  const std::string job = PortBytes();
  FILE* f = fopen("/tmp/jf/smoke.prn", "wb");
  fwrite(job.data(), 1, job.size(), f);
  fclose(f);
}
