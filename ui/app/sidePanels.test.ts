import { describe, expect, it } from 'vitest'
import { defineComponent } from 'vue'
import { closeSidePanel, openSidePanel, openSidePanelKind, openSidePanelView, registerSidePanel } from './sidePanels'

const Group = defineComponent({ name: 'GroupPanel', render: () => null })
const Search = defineComponent({ name: 'SearchPanel', render: () => null })

describe('side panels', () => {
  it('shows one registered panel at a time, and a panel closes only itself', () => {
    expect(openSidePanelView()).toBeUndefined()
    openSidePanel('search')
    expect(openSidePanelKind.value).toBeNull() // nothing registered under that kind yet

    registerSidePanel('group', Group)
    registerSidePanel('search', Search)
    openSidePanel('group')
    openSidePanel('search')
    expect(openSidePanelView()).toBe(Search)

    closeSidePanel('group')
    expect(openSidePanelKind.value).toBe('search')
    closeSidePanel('search')
    expect(openSidePanelView()).toBeUndefined()

    openSidePanel('group')
    closeSidePanel()
    expect(openSidePanelKind.value).toBeNull()
  })
})
