#include "dev/developer_form_launcher.h"

#include "dev/developer_prompt.h"
#include "dev/frm_dev.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake::dev {

std::function<void(TMendrakeTasks& tasks)> DeveloperFormLauncher() {
    return [](TMendrakeTasks& tasks) {
        // The runner hands over the connected task object, not the name as typed.
        tasks.DoLog("[DevForm - BEGIN]");
        RunDeveloperPrompt(tasks, TfrmDev::ShowDevForm);
        tasks.DoLog("[DevForm - END]");
    };
}

}  // namespace mendrake::dev
