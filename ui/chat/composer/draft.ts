// A conversation's unsent input, kept by the chat service as the conversation's draft text: the
// editor's HTML, its one-line summary for the conversation list and the quote it had open.

export interface Draft {
  html: string
  abstract: string
  messageID?: string
  type?: string
}

export function parseDraft(text: string | undefined): Draft | null {
  if (!text) return null
  try {
    const draft = JSON.parse(text) as Draft
    return draft && typeof draft === 'object' && typeof draft.html === 'string' ? draft : null
  } catch {
    return null
  }
}
