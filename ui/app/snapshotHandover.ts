// The start document may show the login page's markup from the build (index.html) before the
// interface runs. It looks like the form and accepts typing, but nothing is bound to it: what the
// user typed or ticked there, where the caret was and which buttons were pressed is carried into
// the live form that replaces it, so a quick user or a password manager loses nothing.

/** What the user left in one field of the markup. */
export interface TypedField {
  name: string
  value: string
  checked: boolean
  focused: boolean
  selection: [number, number] | null
}

/** The fields of the markup that differ from how it was delivered, or that hold the caret. */
export function takeTypedFields(root: ParentNode): TypedField[] {
  const fields: TypedField[] = []
  const active = document.activeElement
  for (const input of root.querySelectorAll<HTMLInputElement>('input[name]')) {
    const changed = input.type === 'checkbox' ? input.checked !== input.defaultChecked : input.value !== input.defaultValue
    const focused = input === active
    if (!changed && !focused) continue
    let selection: [number, number] | null = null
    try {
      if (input.selectionStart !== null && input.selectionEnd !== null) selection = [input.selectionStart, input.selectionEnd]
    } catch {
      // Checkboxes have no selection.
    }
    fields.push({ name: input.name, value: input.value, checked: input.checked, focused, selection })
  }
  return fields
}

/** Puts the fields into the live form through the events its bindings listen to. */
export function restoreTypedFields(root: ParentNode, fields: readonly TypedField[]): void {
  for (const field of fields) {
    const input = root.querySelector<HTMLInputElement>(`input[name="${CSS.escape(field.name)}"]`)
    if (!input) continue
    if (input.type === 'checkbox') {
      if (input.checked !== field.checked) {
        input.checked = field.checked
        input.dispatchEvent(new Event('change', { bubbles: true }))
      }
    } else if (input.value !== field.value) {
      input.value = field.value
      input.dispatchEvent(new Event('input', { bubbles: true }))
    }
    if (field.focused) {
      input.focus()
      if (field.selection) {
        try {
          input.setSelectionRange(field.selection[0], field.selection[1])
        } catch {
          // Not every kind of field has a selection.
        }
      }
    }
  }
}

/** A press noted by the start document: a button by its place among the markup's buttons, or a submit. */
export type SnapshotAction = { button: number; text: string | null } | { submit: true }

/** The presses the start document noted, oldest first; each is handed over once. */
export function takeSnapshotActions(): SnapshotAction[] {
  const holder = window as unknown as { __snapshotActions?: SnapshotAction[] }
  const actions = holder.__snapshotActions ?? []
  holder.__snapshotActions = []
  return actions
}

/**
 * Presses them again on the live page, which has the markup's buttons in the same order; a button
 * whose text differs is not the one that was pressed and is left alone.
 */
export function replaySnapshotActions(page: ParentNode, actions: readonly SnapshotAction[]): void {
  for (const action of actions) {
    if ('submit' in action) {
      page.querySelector('form')?.requestSubmit()
      continue
    }
    const button = page.querySelectorAll('button')[action.button]
    if (button && button.textContent === action.text) button.click()
  }
}
