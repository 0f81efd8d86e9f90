// The start document may show the login page's markup from the build (index.html) before the
// interface runs. It looks like the form and accepts typing, but nothing is bound to it: what the
// user typed or ticked there, and where the caret was, is carried into the live form that
// replaces it, so a quick typist or a password manager loses nothing.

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
