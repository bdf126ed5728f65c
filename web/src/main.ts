import { connectQtBridge } from './api/bridge';
import { createShiyeApp } from './shell/createApp';
import './shell/style.css';

const { app } = createShiyeApp(connectQtBridge());
app.mount('#app');
