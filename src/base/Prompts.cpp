#include "base/Prompts.h"

#include <atomic>
#include <mutex>

namespace {

// Answers every question as if the user had closed it: the default button,
// no file, no folder. Used before a window exists and in headless runs.
class SilentPrompts final : public Prompts {
public:
    Answer Message(const std::string&, const std::string&, Icon, Buttons, Answer defaultAnswer) override
    {
        return defaultAnswer;
    }
    std::string OpenFile(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string SaveFile(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string ChooseFolder(const std::string&, const std::string&) override { return {}; }
};

std::mutex g_lock;
std::shared_ptr<Prompts> g_prompts = std::make_shared<SilentPrompts>();

}  // namespace

Prompts& ActivePrompts()
{
    std::lock_guard guard(g_lock);
    return *g_prompts;
}

std::shared_ptr<Prompts> InstallPrompts(std::shared_ptr<Prompts> prompts)
{
    std::lock_guard guard(g_lock);
    if (!prompts)
        prompts = std::make_shared<SilentPrompts>();
    std::swap(g_prompts, prompts);
    return prompts;
}
