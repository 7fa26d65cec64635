#include "shell/runtime.h"

namespace lumivora::shell {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace lumivora::shell
