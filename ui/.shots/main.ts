import { createApp, h, ref } from 'vue'
import '@/app/styles/tokens.css'
import '@/app/styles/global.css'
import UpdateDialogView from '@/update/UpdateDialogView.vue'
import AboutVersion from '@/update/AboutVersion.vue'
import Toast from '@/login/Toast.vue'

const state = new URLSearchParams(location.search).get('state') ?? 'notes'
const notes = '修复若干问题\n新增 Linux 自动更新：下载进度、签名校验、安装后自动重启\n优化会话列表加载速度'
const App = {
  setup() {
    const toast = ref(state === 'failure' ? '安装更新失败: 安装更新失败' : '')
    return () => {
      if (state === 'about') {
        return h('div', { style: 'display:flex;align-items:center;justify-content:center;height:100vh;background:rgba(0,0,0,.45)' }, [
          h('div', { style: 'background:#fff;border-radius:12px;padding:32px 24px;width:min(420px,90vw);text-align:center;box-shadow:0 12px 40px rgba(0,0,0,.2)' }, [
            h('img', { src: '/public/icons/icon-512.png', style: 'width:72px;height:72px;border-radius:16px' }),
            h('div', { style: 'font-size:20px;font-weight:600;margin:12px 0' }, 'Morvalen'),
            h(AboutVersion),
          ]),
        ])
      }
      return [
        h('div', { style: 'height:100vh;background:#f5f6f8' }),
        h(UpdateDialogView, {
          currentVersion: '3.0.2', latestVersion: '3.0.3', notes,
          installing: state === 'progress', downloading: state === 'progress', progress: state === 'progress' ? 46 : 0,
          offerIsCurrent: false,
        }),
        toast.value ? h(Toast, { message: toast.value, type: 'error', duration: 600000 }) : null,
      ]
    }
  },
}
createApp(App).mount('#app')
