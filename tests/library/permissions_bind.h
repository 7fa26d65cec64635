#pragma once
// Makes file permissions bind the calling thread even when the tests run as
// the superuser (as CI does): the two capabilities that override them leave
// the thread's effective set while the guard lives.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumivora_test {

class PermissionsBind {
 public:
  PermissionsBind() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~PermissionsBind() {
    if (active_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  PermissionsBind(const PermissionsBind&) = delete;
  PermissionsBind& operator=(const PermissionsBind&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace lumivora_test
