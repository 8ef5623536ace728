#include "platform/video.h"

namespace platform {

Video& TheVideo() {
  static Video video;
  return video;
}

}  // namespace platform
