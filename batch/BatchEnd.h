#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CConversionState;

// Before the process ends while batches may still have threads running (after a cancel, or a
// stage given up on): waits, within one bound for them all, for each batch's worker and then
// for every stage thread still running, since one given up on may still write. `pump` waits a
// few milliseconds while the front end keeps delivering the batch's messages, so a stage's
// synchronous report cannot hang; empty, the waits just sleep. Whatever is still being written
// when the bound is out is cut back to its last whole frame, so the process may end with no
// MP3 file malformed. Returns true when every thread ended in time.
bool SettleBatchThreads(const std::vector<std::shared_ptr<CConversionState>>& batches,
                        uint32_t boundMs, const std::function<void()>& pump = {});
