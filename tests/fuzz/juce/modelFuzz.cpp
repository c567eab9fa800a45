// Feeds arbitrary bytes to the mascot's glTF reader; a model that loads is also posed, skinned
// and drawn, so that whatever the reader accepts is safe to use.
#include "mascot/MascotModel.h"
#include "mascot/MascotRenderer.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String error;
    const auto model = mascot::Model::load (data, size, error);
    if (model == nullptr)
    {
        if (error.isEmpty())
            __builtin_trap();
        return 0;
    }

    auto pose = model->getRestPose();
    for (int c = 0; c < mascot::clipCount; ++c)
        for (float t : { -1.0f, 0.0f, 0.37f, 1.0e9f })
            model->blendClip ((mascot::Clip) c, t, 0.6f, pose);
    std::vector<mascot::Vec3> positions;
    model->skin (pose, positions);

    juce::Image image (juce::Image::ARGB, 24, 24, true);
    mascot::Renderer renderer;
    mascot::Renderer::Options options;
    options.supersample = 2;
    options.snapToPixels = true;
    renderer.render (*model, model->texture, positions, {}, { -2.0f, -2.0f, 2.0f, 2.0f }, image, options);
    return 0;
}
