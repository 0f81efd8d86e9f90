import { createApp } from 'vue'
import './styles/tokens.css'
import './styles/global.css'
import '@/kit/toast.css'
import App from './App.vue'
import { cryptoUtils, decryptMessage, encryptMessage } from '@/chat/crypto'

Object.assign(window, { encryptMessage, decryptMessage, cryptoUtils })

createApp(App).mount('#app')
