// The one application object, the same on every backend; its loops and
// waits are each backend's.
#include "platform/Application.h"

namespace platform {

Application& App() noexcept {
  static Application* app = new Application;  // never freed: workers may outlive main()
  return *app;
}

void Application::Initialize() noexcept {
  terminated_.store(false, std::memory_order_release);
}

}  // namespace platform
