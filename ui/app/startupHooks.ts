// Start-up steps that other features fill. A feature registers its task when its module loads
// (imported from main.ts); the start-up runs whatever is registered at the step's time.
export type StartupTask = () => Promise<void> | void

const chatKitTasks: StartupTask[] = []
let updateCheck: StartupTask | null = null

/**
 * Work that needs the chat engine set up once the page is idle: the new-message notifications and
 * anything else the chat views prepare. Runs at the latest 100 ms after start.
 */
export function registerChatKitStartup(task: StartupTask): void {
  chatKitTasks.push(task)
}

/** The version and update check, run once when idle, at the latest 2 s after start. */
export function registerStartupUpdateCheck(check: StartupTask): void {
  updateCheck = check
}

async function runLogged(task: StartupTask, what: string): Promise<void> {
  try {
    await task()
  } catch (error) {
    console.error(`${what} failed:`, error)
  }
}

export async function runChatKitStartup(): Promise<void> {
  for (const task of chatKitTasks) await runLogged(task, 'Chat start-up')
}

export async function runStartupUpdateCheck(): Promise<void> {
  if (updateCheck) await runLogged(updateCheck, 'Update check')
}
